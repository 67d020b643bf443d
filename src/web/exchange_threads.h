#pragma once

// The threads that exchanges run on. Each exchange has a thread to itself for as long as
// it runs; a thread whose exchange has ended waits a moment for the next one before it
// ends, because starting a thread costs as much as a loopback request.

#include <functional>

namespace marlowen {

// Runs `exchange` on a thread of its own; false when no thread could be had.
bool RunOnExchangeThread(std::function<void()> exchange);

// Called by an exchange once its caller has the answer: from then on its thread counts as
// free and takes up the next exchange as soon as this one has let go of its connection,
// so no thread is started for a caller that comes back at once.
void ExchangeAnswered();

}  // namespace marlowen
