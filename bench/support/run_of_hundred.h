#pragma once

#include <string>

#include "crm/crm_context.h"
#include "crm/run_pauses.h"
#include "platform/controls.h"
#include "support/timing_desktop.h"

namespace marlowen::bench {

constexpr int kRunRows = 100;

// The floor under a run of kRunRows buyers: the dispatcher's pass pause, once a row.
double PacingSeconds(const RunPauses& pauses);
// The same floor reckoned from the pause alone.
double PacingBoundSeconds(const RunPauses& pauses);

// The window's fields as a seller fills them for a run: seller "seller", 10 threads, the
// tag "VIP&*1002|" chosen. The buyers are the caller's.
void FillRunFields(MainWindowControls& controls);

// Signs "seller" in at the stand-in, so that the run's requests carry its session.
void SignInAt(const std::string& host);

// The demo's settings with every marketplace host on the stand-in at `host`; the sign-in
// page points nowhere, so the browser stays quiet while a run is timed.
Settings DemoSettingsAt(const std::string& host);

// A run without a window: the timing desktop installed, the fields filled, every host on
// the stand-in at `host`. The buyers, and whatever watches the list, are the caller's.
class HeadlessRun {
 public:
  explicit HeadlessRun(const std::string& host);
  ~HeadlessRun();
  HeadlessRun(const HeadlessRun&) = delete;
  HeadlessRun& operator=(const HeadlessRun&) = delete;

  // Signs in, starts the run and returns once "处理完毕" is answered and every worker is
  // gone; the desktop is no longer installed then.
  void RunToEnd();

  TimingDesktop desktop;
  MainWindowControls controls;
  CrmContext context;

 private:
  std::string host_;
};

}  // namespace marlowen::bench
