/*
 * Works out the least time a run of kRunRows buyers takes in pauses, and drives such a run without
 * a window, its start and end noted by the desktop that HeadlessRun installs.
 */
#include "support/run_of_hundred.h"

#include <chrono>

#include "crm/run_commands.h"
#include "text/bytes.h"
#include "web/pumping_delay.h"
#include "web/web_request.h"

namespace marlowen::bench {

double PacingSeconds(const RunPauses& pauses) {
  const auto begin = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kRunRows; ++pass) PumpingDelay(pauses.dispatcherPass);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

double PacingBoundSeconds(const RunPauses& pauses) {
  // The pause counts microseconds: at 20000, 100 rows give 100 * 20000 / 1e6 = 2 seconds.
  return kRunRows * static_cast<double>(pauses.dispatcherPass) / 1e6;
}

void FillRunFields(MainWindowControls& controls) {
  controls.loginName.SetText("seller");
  controls.threadCount.SetText("10");
  controls.tagBox.InsertItem(0, "VIP&*1002|");
  controls.tagBox.SetCurrentIndex(0);
}

void SignInAt(const std::string& host) {
  RequestWeb("http://" + host + "/member/login.jhtml",
             {.method = RequestMethod::kPost, .postData = TextToBytes("loginName=seller&password=x")});
}

Settings DemoSettingsAt(const std::string& host) {
  Settings settings = DemoSettings();
  settings.crmHost = settings.ecrmHost = settings.tradeCardHost = host;
  settings.loginHost = "127.0.0.1:9";
  return settings;
}

HeadlessRun::HeadlessRun(const std::string& host) : host_(host) {
  SetDesktop(&desktop);
  context.settings.crmHost = context.settings.ecrmHost = context.settings.tradeCardHost = host;
  context.controls = &controls;
  FillRunFields(controls);
}

// The desktop member is destroyed after this body, so it is uninstalled first, even when RunToEnd
// was never called.
HeadlessRun::~HeadlessRun() { SetDesktop(nullptr); }

void HeadlessRun::RunToEnd() {
  SignInAt(host_);
  StartRun(context);
  desktop.WaitForEnd();
  // The end box alone does not mean the workers are gone, so they are awaited while the desktop is
  // still installed.
  WaitForRunThreads(context, 120000000);
  SetDesktop(nullptr);
}

}  // namespace marlowen::bench
