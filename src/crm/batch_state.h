#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "crm/crm.h"

namespace marlowen {

// The one record that the dispatchers and workers of the runs share. `lock` is held only
// for short steps, never across a request, a delay, a message box or a wait for the
// window thread.
struct BatchState {
  std::mutex lock;
  int nextRow = 0;          // the next row a worker is started for
  int liveWorkers = 0;      // worker slots in use; a full-tag stop keeps its slot
  std::string crmToken;     // a secret: never logged or shown
  std::thread::id dispatcherThread;  // the most recently started dispatcher

  // Workers started and not yet ended, whether or not they gave their slot back. A run
  // ends when every row is claimed and this is 0.
  int activeWorkers = 0;
  // The number of the current run. The dispatcher that sees the run end moves it on, so
  // the other dispatchers of that run end too, and a dispatcher started afterwards begins
  // a new run.
  int run = 0;
  // Dispatcher and worker threads still running; `threadsEnded` is told when it drops.
  int runningThreads = 0;
  std::condition_variable threadsEnded;
};

// Starts `body` on a thread of its own that `batch` counts until it has ended; call with
// `batch->lock` held. False when no thread could be started.
bool StartCountedThread(const std::shared_ptr<BatchState>& batch, std::function<void()> body,
                        std::thread::id* threadId = nullptr);

// The run's thread bodies. A worker is started for the row it works on: the dispatcher
// claims the row when it starts the worker.
void DispatchWorkers(const CrmContext& context, int run);
void ProcessNextBuyer(const CrmContext& context, int row);

// The thread-count box's text (local) as a number: full-width digits read as ASCII ones,
// leading blanks skipped, an optional sign, then the leading digits; otherwise 0.
int ReadThreadCount(const std::string& text);

}  // namespace marlowen
