#pragma once

// The threads that exchanges run on. Each exchange has a thread to itself for as long as
// it runs; a thread whose exchange has ended waits a moment for the next one before it
// ends, because starting a thread costs as much as a loopback request.

#include <functional>

namespace marlowen {

// Runs `exchange` on a thread of its own; false when no thread could be had.
bool RunOnExchangeThread(std::function<void()> exchange);

}  // namespace marlowen
