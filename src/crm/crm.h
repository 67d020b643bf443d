#pragma once

// Seller CRM automation: the marketplace's endpoints and markers, the CRM token and the
// tag list, the batch dispatcher and the per-buyer pipeline.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/settings.h"

namespace marlowen {

// The pauses of a run, in microseconds. The product always uses these values; tests
// scale them down.
struct RunPauses {
  std::int64_t afterTokenFetch = 2000000;
  std::int64_t dispatcherPass = 400000;
  std::int64_t parameterBackOff = 10000000;
  std::int64_t restrictedBackOff = 60000000;
  std::int64_t afterRow = 500000;
};

// The shared record of the runs (crm/batch_state.h).
struct BatchState;
std::shared_ptr<BatchState> NewBatchState();

// What the commands and the run's threads work with. The application keeps one for the
// life of the process; the run's threads refer to it.
struct CrmContext {
  Settings settings;
  MainWindowControls* controls = nullptr;
  BrowserControl* hiddenBrowser = nullptr;  // null where there is no window
  RunPauses pauses;
  // Deadline of every marketplace request, in seconds. The product leaves it unset, which is
  // the request call's own 60 s; tests shorten it so that answers that never come end soon.
  std::optional<int> requestTimeoutSeconds;
  std::function<void()> afterTagFetch;      // the notice pop-up step; may be empty
  // The one batch record of the process. The run's threads each hold a copy of the
  // context, so the record outlives the last of them.
  std::shared_ptr<BatchState> batch = NewBatchState();
};

// Handler of "获取标签" (window thread).
void FetchTagList(const CrmContext& context);
// Handler of "开始添加" (window thread).
void StartRun(const CrmContext& context);

// Waits until no dispatcher or worker thread of the context's runs is left, for at most
// `timeoutMicroseconds`; true when none is. For the program's end and for tests.
bool WaitForRunThreads(const CrmContext& context, std::int64_t timeoutMicroseconds);

}  // namespace marlowen
