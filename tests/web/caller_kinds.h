#pragma once

// The two kinds of thread that call WebRequest: the window thread, which keeps dispatching
// its messages and hands the exchange to a thread of its own, and a worker without a
// message pump, which performs the exchange itself. Behaviour that both must keep is
// tested once for each.

#include <gtest/gtest.h>

#include <string>

#include "platform/message_pump.h"

namespace marlowen::testing {

enum class Caller { WithPump, WithoutPump };

inline std::string CallerName(const ::testing::TestParamInfo<Caller>& info) {
  return info.param == Caller::WithPump ? "WithPump" : "WithoutPump";
}

// Makes the calling thread a caller of the given kind for the scope.
class AsCaller {
 public:
  explicit AsCaller(Caller caller) : installed_(caller == Caller::WithPump) {
    if (installed_) SetThreadMessagePump(&pump_);
  }
  ~AsCaller() {
    if (installed_) SetThreadMessagePump(nullptr);
  }
  AsCaller(const AsCaller&) = delete;
  AsCaller& operator=(const AsCaller&) = delete;

 private:
  TaskQueuePump pump_;
  bool installed_;
};

#define MARLOWEN_FOR_BOTH_CALLERS(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(BothCallers, Suite,                                                        \
                           ::testing::Values(::marlowen::testing::Caller::WithPump,                   \
                                             ::marlowen::testing::Caller::WithoutPump),               \
                           ::marlowen::testing::CallerName)

}  // namespace marlowen::testing
