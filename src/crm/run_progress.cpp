// What the seller sees of a run's progress: the bar, and the figures the window polls.

#include "crm/run_progress.h"

#include <algorithm>

#include "crm/batch_state.h"

namespace marlowen {

void ShowRunProgress(const Run& run, ProgressControl& bar) {
  // A run without rows is done at once; a bar without a range would show itself busy.
  bar.SetMaximum(std::max(run.rowsInRun, 1));
  bar.SetPosition(run.rowsInRun == 0 ? 1 : run.finished);
}

RunProgress CurrentRunProgress(const CrmContext& context) {
  RunProgress progress;
  progress.pauses = context.pauses;
  const int wanted = context.controls != nullptr ? ReadThreadCount(context.controls->threadCount.Text()) : 0;
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  if (!batch.run) return progress;
  const Run& run = *batch.run;
  progress.run = run.id;
  progress.running = run.end == RunEnd::kNone;
  progress.stopping = progress.running && run.ClaimsNoMore();
  progress.rows = run.rowsInRun;
  progress.finished = run.finished;
  progress.liveWorkers = run.activeWorkers;
  progress.tagName = run.tagName;
  // Every slot the seller allows is kept by a full-tag stop: nothing moves until the
  // seller acts.
  progress.tagFull = progress.running && !progress.stopping && run.heldSlots > 0 && run.activeWorkers == 0 &&
                     batch.liveWorkers >= wanted;
  progress.waiting = progress.running && !progress.stopping && !run.waitLine.empty();
  const auto backOff = run.backOffUntil - SteadyClock::now();
  if (progress.running && backOff.count() > 0) {
    progress.backOffMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(backOff).count();
  }
  return progress;
}

bool RunGoesOn(const CrmContext& context) {
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  // A dispatcher that waits for its run to begin, or shows the end box, is a thread too;
  // a command still fetching its token is about to start one.
  return batch.startingRuns > 0 || batch.runningThreads > 0 || (batch.run && batch.run->end == RunEnd::kNone);
}

void ForgetRunFigures(const CrmContext& context) {
  if (context.controls == nullptr) return;
  MainWindowControls& controls = *context.controls;
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  batch.membersAdded = 0;
  controls.addedCount.SetText("");
  controls.statusLine.SetText("");
  controls.progressBar.SetMaximum(ProgressControl{}.Maximum());
  controls.progressBar.SetPosition(0);
}

}  // namespace marlowen
