#pragma once

#include <cstdint>

namespace marlowen {

// Pauses the calling thread for `microseconds` while dispatching its messages; 0 or less
// returns at once.
void PumpingDelay(std::int64_t microseconds);

}  // namespace marlowen
