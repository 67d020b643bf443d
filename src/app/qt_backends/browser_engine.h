#pragma once

namespace marlowen {

// Before the browser engine starts (first thing in main): a working program prints nothing
// on standard error. The engine's start-up report (the "GL Type" lines) is off, and so are
// Chromium's own log lines below fatal, among them the demo certificate's verification
// "failure" on every load of the sign-in page, which the program then accepts. Whatever
// the user sets in QT_LOGGING_RULES or QTWEBENGINE_CHROMIUM_FLAGS still wins.
void QuietBrowserEngine();

}  // namespace marlowen
