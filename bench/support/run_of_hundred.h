#pragma once

#include <string>

#include "crm/crm.h"
#include "platform/controls.h"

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

}  // namespace marlowen::bench
