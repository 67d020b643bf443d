#pragma once

#include <gtest/gtest.h>

#include "platform/result.h"

namespace marlowen::test {

// For ASSERT_TRUE: a failure shows its reason.
template <typename T>
::testing::AssertionResult Succeeded(const Result<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error();
}

}  // namespace marlowen::test
