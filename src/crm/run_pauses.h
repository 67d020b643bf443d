#pragma once

#include <cstdint>

namespace marlowen {

// The pauses of a run, in microseconds. The product always uses these values; tests
// scale them down.
struct RunPauses {
  std::int64_t afterTokenFetch = 2000000;
  std::int64_t dispatcherPass = 400000;
  std::int64_t parameterBackOff = 10000000;
  std::int64_t restrictedBackOff = 60000000;
  std::int64_t afterRow = 500000;
  // With "网络恢复后自动继续": while the marketplace is out of reach, one request this often,
  // for at most this long before the run ends as it would without the choice.
  std::int64_t outageProbe = 60000000;
  std::int64_t outageLimit = 6LL * 60 * 60 * 1000000;
};

}  // namespace marlowen
