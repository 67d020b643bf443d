#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crm/crm.h"
#include "crm/skip_known.h"

namespace marlowen {

// Which rows a run works.
enum class RunRows {
  kAll,         // every workable row, rows appended during the run included
  kUnfinished,  // rows with an empty add status when the run began
  kFailed,      // rows that had ended "添加失败" or "标签失败" when the run began
};

enum class RunEnd { kNone, kFinished, kStopped, kSessionLapsed };

// One run: the rows it works and how far it is. Its dispatchers and workers each hold it,
// so a thread of a run that has ended never touches the next one. Guarded by
// `BatchState::lock`.
struct Run {
  std::uint64_t id = 0;  // unique in the process; outcomes carry it
  RunRows rows = RunRows::kAll;
  int listRows = 0;          // list rows the run covers (a kAll run follows appended rows)
  int rowsInRun = 0;         // of those, the rows it works
  int finished = 0;          // rows whose worker has ended
  int activeWorkers = 0;     // workers started and not yet ended; the run ends only at 0
  bool stopRequested = false;
  bool sessionLapsed = false;
  RunEnd end = RunEnd::kNone;
  // The rows claimed, in claim order (ascending), and whether each one's tag step failed
  // in this run. "继续添加" and "重试失败" judge a full tag by these alone: the list's
  // neighbouring rows belong to earlier runs, and a row being retried still shows its old
  // "标签失败" until its worker writes the new outcome.
  std::vector<int> claimedRows;
  std::vector<bool> tagFailedInRun;
  std::unique_ptr<KnownRows> known;  // "跳过已完成的买家"; null when the run works every row
};

// The one record that the dispatchers and workers of the runs share. `lock` is held only
// for short steps, never across a request, a delay, a message box or a wait for the
// window thread.
struct BatchState {
  std::mutex lock;
  int nextRow = 0;          // the next list row the current run looks at; 0 between runs
  int liveWorkers = 0;      // worker slots in use; a full-tag stop keeps its slot
  std::string crmToken;     // a secret: never logged or shown
  std::thread::id dispatcherThread;  // the most recently started dispatcher

  std::shared_ptr<Run> run;  // the current run, or the last one once it has ended
  std::uint64_t runsBegun = 0;
  // Counts "停止添加": a dispatcher still waiting for a stopped run to wind down gives up
  // when it changes.
  int stops = 0;
  // Dispatcher and worker threads still running; `threadsEnded` is told when it drops.
  int runningThreads = 0;
  std::condition_variable threadsEnded;
};

// Starts `body` on a thread of its own that `batch` counts until it has ended; call with
// `batch->lock` held. False when no thread could be started.
bool StartCountedThread(const std::shared_ptr<BatchState>& batch, std::function<void()> body,
                        std::thread::id* threadId = nullptr);

// The run's thread bodies. A dispatcher works the run it joined; without one it begins a
// run over `rows` once no other run goes on, unless `BatchState::stops` has moved on from
// `stops` by then. A worker is started for the row it works on: the dispatcher claims the
// row, under the lock, as it starts the worker.
void DispatchWorkers(const CrmContext& context, std::shared_ptr<Run> run, RunRows rows, int stops);
void ProcessNextBuyer(const CrmContext& context, const std::shared_ptr<Run>& run, int row);

// The thread-count box's text (local) as a number: full-width digits read as ASCII ones,
// leading blanks skipped, an optional sign, then the leading digits; otherwise 0.
int ReadThreadCount(const std::string& text);

}  // namespace marlowen
