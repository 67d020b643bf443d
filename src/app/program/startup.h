#pragma once

#include <future>
#include <string>

#include "platform/desktop.h"
#include "platform/settings.h"
#include "text/bytes.h"

namespace marlowen {

class Application;

// Before anything else, once the QApplication exists: as root, the browser engine ends
// the process at its start unless its sandbox is switched off, with one line on standard
// error that nobody sees when the program is started from the menu. Started so, the
// program says why in a box (and on standard error) and ends with exit code 1 before the
// engine starts. Window thread only.
void EnsureBrowserMayStart();

// The start-up's first step, taken once the QApplication exists and before any window,
// browser or profile does: a second copy says "程序已经运行" and ends here, without ever
// starting the browser engine. A copy started while another is closing waits for it to
// end, with a small window "上次的运行记录还在保存…" once the wait is longer than a moment.
// Window thread only.
void EnsureFirstCopy();

// The start-up's two fetches, the notice page and the status picture, started at once on
// threads of their own, so that they overlap the browser engine's start instead of
// following it; the sequence takes their bytes where it would fetch them. Started only
// once this copy knows it is the only one.
struct StartupFetches {
  std::shared_future<Bytes> noticePage;
  std::shared_future<Bytes> statusPicture;
};
StartupFetches StartStartupFetches(const Settings& settings);

// The rest of the start-up sequence, run once on the window thread when the main window
// has been made and before it is first shown or any command can run: hidden window,
// running version from the window's own caption, version gate, status picture, skin.
// After the update outcome the main window is gone and the program ends.
void RunStartup(Application& program, const StartupFetches& fetches);
// The same with the fetches started here.
void RunStartup(Application& program);

// The first of this process's top-level windows, topmost first and hidden ones included,
// whose class is `className` and whose title (its first 255 bytes) contains `titlePart`,
// case not ignored; 0 when there is none. Only our own windows are looked at: another
// program's window must never decide which version we are.
WindowHandle FindWindowByTitlePart(const std::string& titlePart, const std::string& className);

// The version shown in a caption: what stands between its first "V" (either case) and the
// next "----".
std::string RunningVersionFromCaption(const std::string& caption);

}  // namespace marlowen
