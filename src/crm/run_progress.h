#pragma once

// What the window shows of the runs, and what it may do while one goes on.

#include <cstdint>
#include <string>

#include "crm/crm_context.h"
#include "crm/run_pauses.h"

namespace marlowen {

// What the window shows of the current (or last) run. Safe from any thread, cheap enough
// to poll: the batch lock is held only for the copy.
struct RunProgress {
  std::uint64_t run = 0;  // the run's number, unique in the process; 0 before the first
  bool running = false;   // a run goes on, or winds down after a stop or a lapsed session
  bool stopping = false;  // no further row is claimed: the workers in flight finish
  int rows = 0;           // rows the run works (grows when rows are appended to a "开始添加" run)
  int finished = 0;       // of those, rows whose two cells hold the run's outcome
  int liveWorkers = 0;    // workers of the run working a row now
  std::string tagName;    // the tag the run puts its rows in (local text), as the box had it
  // Every slot is kept by a worker stopped at a full tag: the run waits for the seller.
  bool tagFull = false;
  // How long the longest back-off of the run's workers still waits; 0 when none does.
  std::int64_t backOffMicroseconds = 0;
  bool waiting = false;   // at a cap, or the marketplace out of reach: nothing is claimed for now
  RunPauses pauses;       // for the time-left estimate
};
RunProgress CurrentRunProgress(const CrmContext& context);

// Whether a run goes on, winds down, waits to begin or still tells of its end, or a run
// command is in its token step (from the click on): a command that takes rows out of the
// list must wait. Window thread: only it starts runs, so the
// answer holds until it lets the window's events through.
bool RunGoesOn(const CrmContext& context);
// The list was emptied: the figures of the runs before are no longer the list's. The bar,
// "已添加N个" (which counts from 0 again) and the status line start as at the program's
// start. Only when no run goes on.
void ForgetRunFigures(const CrmContext& context);

}  // namespace marlowen
