#pragma once

#include "marketplace.h"

namespace marlowen::bench {

// Starts the stand-in in a child process, so that the CPU the benchmark measures is its
// own, and returns its port (0 when it did not start). Fork it before any thread exists;
// the child ends when this process does.
int StartChildStandIn(const standin::MarketplaceOptions& options);

}  // namespace marlowen::bench
