#include "app/program/startup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <system_error>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/waiting_note.h"
#include "app/qt_backends/qt_desktop.h"
#include "app/qt_backends/single_instance.h"
#include "app/qt_backends/skin_library.h"
#include "notice/fetch.h"
#include "notice/version_gate.h"
#include "platform/prompt.h"
#include "text/code_page.h"
#include "text/extract_between.h"
#include "text/find_text.h"

namespace marlowen {

namespace {

constexpr size_t kTitleBytesRead = 255;

// A closing copy that ends within this is waited for without a word.
constexpr std::chrono::milliseconds kClosingCopyNoteAfter{300};

}  // namespace

WindowHandle FindWindowByTitlePart(const std::string& titlePart, const std::string& className) {
  Desktop& desktop = CurrentDesktop();
  for (WindowHandle window : desktop.TopLevelWindows()) {
    if (desktop.WindowClassName(window) != className) continue;
    if (ContainsText(desktop.WindowTitle(window).substr(0, kTitleBytesRead), titlePart)) return window;
  }
  return 0;
}

std::string RunningVersionFromCaption(const std::string& caption) {
  return TextAfterMarker(caption, 0, "V", "V", "----");
}

void EnsureBrowserMayStart() {
  if (getuid() != 0 && geteuid() != 0) return;
  // Off as the engine itself tells it: its variable set, whatever the value, or
  // Chromium's switch among its flags or the program's arguments.
  if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr) return;
  if (qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains(QStringLiteral("--no-sandbox"))) return;
  if (QCoreApplication::arguments().contains(QStringLiteral("--no-sandbox"))) return;
  const char* why =
      "本程序不能以 root（系统管理员）身份运行：它内置的浏览器为了安全拒绝在 root 下启动。"
      "请用普通用户的帐号登录桌面后再打开本程序。";
  std::fprintf(stderr, "%s\n", why);
  QtDesktop desktop;
  SetDesktop(&desktop);
  ShowPrompt(Utf8ToLocal(why), {.type = box::kIconError, .title = PromptTitle()});
  SetDesktop(nullptr);
  std::exit(1);
}

void EnsureFirstCopy() {
  // The box needs the desktop; the program's own comes with the window, which must not
  // exist yet.
  QtDesktop desktop;
  SetDesktop(&desktop);
  // A copy still saving its record is waited for; past a moment the seller is told why.
  std::unique_ptr<WaitingNote> note;
  const auto waitBegan = std::chrono::steady_clock::now();
  EnsureSingleInstance(Utf8ToLocal("群发"), Utf8ToLocal("程序已经运行"), [&] {
    if (!note && std::chrono::steady_clock::now() - waitBegan >= kClosingCopyNoteAfter) {
      note = std::make_unique<WaitingNote>(QString::fromUtf8("上次的运行记录还在保存…"));
      note->show();
    }
    QCoreApplication::processEvents();
  });
  SetDesktop(nullptr);
}

StartupFetches StartStartupFetches(const Settings& settings) {
  auto start = [](std::string url) {
    auto fetch = [url = std::move(url)] { return FetchUrlBytes(url); };
    try {
      return std::async(std::launch::async, fetch).share();
    } catch (const std::system_error&) {
      return std::async(std::launch::deferred, fetch).share();  // no thread: fetched when needed
    }
  };
  return {start(settings.noticePageUrl), start("http://" + settings.statusImageHost + "/webimg/10_online.gif")};
}

void RunStartup(Application& program) { RunStartup(program, StartStartupFetches(program.Crm().settings)); }

void RunStartup(Application& program, const StartupFetches& fetches) {
  MainWindow* window = program.Window();
  window->Hide();
  window->SetEnabled(false);

  const WindowHandle own = FindWindowByTitlePart("----", "WTWindow");
  const std::string version = RunningVersionFromCaption(CurrentDesktop().WindowTitle(own));
  RunVersionGateOnPage(fetches.noticePage.get(), version, *window);

  // In the update outcome the window is on its way out and the picture has nowhere to go.
  const Bytes picture = fetches.statusPicture.get();
  if (MainWindow* live = program.Window(); live != nullptr && live->Exists()) live->SetContactPicture(picture);

  ApplySkin(kStartupSkin);
  // The batch record with its lock comes with the commands' context, which exists before
  // the window does, so it is there before the first command can run.
}

}  // namespace marlowen
