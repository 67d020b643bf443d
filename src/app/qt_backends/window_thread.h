#pragma once

#include <functional>

namespace marlowen {

// Runs `task` on the window thread and returns when it has run: at once on the window
// thread, otherwise through a blocking queued call. The caller must hold no lock that the
// window thread could want meanwhile.
void RunOnWindowThread(const std::function<void()>& task);

// Queues `task` for the window thread and returns at once; dropped when the application
// is gone.
void PostToWindowThread(std::function<void()> task);

}  // namespace marlowen
