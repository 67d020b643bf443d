#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/endless_answer.h"
#include "web/caller_kinds.h"
#include "web/exchange.h"
#include "web/web_request.h"

namespace marlowen {
namespace {

using testing::AsCaller;
using testing::Caller;

class BoundedAnswer : public ::testing::TestWithParam<Caller> {};

// An answer that never ends is cut at the bound and reported as not complete, long before
// the deadline, and the process lives through it under a memory limit far below what the
// answer would take. Each case runs in a child process, which the limit would otherwise
// hold for the rest of the tests.
TEST_P(BoundedAnswer, EndlessAnswerIsCutAtTheBoundUnderAMemoryLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::string head;
    std::string filler;
    std::size_t body;  // what the caller gets: the body up to the bound
  };
  const std::string bodyHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  const Case cases[] = {
      {"endless body", bodyHead, std::string(64 * 1024, 'x'), MaxAnswerBytes - bodyHead.size()},
      {"endless header lines", "HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(1000, 'f') + "\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          test::LimitAddressSpace(rlim_t{1} << 30);
          AsCaller caller(GetParam());
          test::EndlessAnswerServer server(c.head, c.filler);
          bool complete = true;
          const auto start = std::chrono::steady_clock::now();
          const Bytes body = WebRequest(server.Url(), {.timeoutSeconds = 180, .complete = &complete});
          const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          std::fprintf(stderr, "%zu bytes, complete %d, %.1f s\n", body.size(), complete, took);
          std::_Exit(!complete && body.size() == c.body && took < 60 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

MARLOWEN_FOR_BOTH_CALLERS(BoundedAnswer);

}  // namespace
}  // namespace marlowen
