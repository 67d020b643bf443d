#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "notice/fetch.h"
#include "notice/notice_server.h"
#include "platform/message_pump.h"
#include "support/endless_answer.h"
#include "web/cookie_store.h"
#include "web/exchange.h"

namespace marlowen {
namespace {

using namespace std::chrono_literals;

TEST(FetchUrlBytes, SendsTheFixedRequestAndReturnsTheWholeBody) {
  testing::NoticeServer server;
  // Larger than one read piece and with a zero byte inside: nothing is cut.
  std::string body(150 * 1024, 'a');
  body[70000] = '\0';
  server.SetPage(body);

  for (int round = 0; round < 2; ++round) {  // the reused handle serves a second call alike
    const Bytes bytes = FetchUrlBytes(server.Url());
    ASSERT_EQ(bytes.size(), body.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), body.begin()));
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const httplib::Request& request = requests.back();
  EXPECT_EQ(request.version, "HTTP/1.0");
  EXPECT_EQ(request.get_header_value("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
  EXPECT_EQ(request.get_header_value("Accept"), "*/*");
  EXPECT_EQ(request.get_header_value("Pragma"), "no-cache");
  EXPECT_FALSE(request.has_header("Cookie"));
}

TEST(FetchUrlBytes, ReturnsAnErrorPagesBody) {
  testing::NoticeServer server;
  server.SetPage("gone", 404);
  EXPECT_EQ(BytesToText(FetchUrlBytes(server.Url())), "gone");
}

TEST(FetchUrlBytes, GivesNothingWhenThereIsNoServerOrNoWebAddress) {
  testing::NoticeServer server;
  const std::string closedPort = [] {
    testing::NoticeServer gone;
    return gone.Url();
  }();
  EXPECT_TRUE(FetchUrlBytes(closedPort).empty());
  EXPECT_TRUE(FetchUrlBytes("file:///etc/passwd").empty());
  EXPECT_TRUE(FetchUrlBytes("").empty());
}

TEST(FetchUrlBytes, EndsAtTheDeadlineWithWhatHadArrived) {
  testing::NoticeServer server;
  const auto start = std::chrono::steady_clock::now();
  // Long enough for the first bytes to arrive on a busy machine under a sanitizer.
  const Bytes bytes = FetchUrlBytes(server.Url("/stall"), 5s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(BytesToText(bytes), "0123456789");
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 60s) << "the deadline did not end it";
}

// The pumping fetch on a thread whose pump takes posted work, as the window thread does:
// the work runs while the page is held back, and the page arrives whole once released.
TEST(FetchUrlBytesPumping, DispatchesTheCallersMessagesWhileItWaits) {
  testing::NoticeServer server;
  server.SetPage("page");
  TaskQueuePump pump;
  SetThreadMessagePump(&pump);
  bool ranWhileHeld = false;
  std::thread poster([&] {
    while (!server.HeldRequested()) std::this_thread::sleep_for(1ms);
    pump.Post([&] {
      ranWhileHeld = !server.HeldAnswered();
      server.Release();
    });
  });
  const Bytes bytes = FetchUrlBytesPumping(server.Url("/held.htm"));
  poster.join();
  SetThreadMessagePump(nullptr);
  EXPECT_TRUE(ranWhileHeld);
  EXPECT_EQ(BytesToText(bytes), "page");
}

TEST(FetchUrlBytesPumping, EndsByTheDeadlineWithWhatHadArrived) {
  testing::NoticeServer server;
  TaskQueuePump pump;
  SetThreadMessagePump(&pump);
  const auto start = std::chrono::steady_clock::now();
  const Bytes bytes = FetchUrlBytesPumping(server.Url("/stall"), 5s);
  const auto took = std::chrono::steady_clock::now() - start;
  SetThreadMessagePump(nullptr);
  EXPECT_EQ(BytesToText(bytes), "0123456789");
  EXPECT_GE(took, 4900ms);
  EXPECT_TRUE(FetchUrlBytesPumping("file:///etc/passwd").empty());
}

// An endless page is cut at the answer bound, under a memory limit far below what it would
// take, in a child process that the limit would otherwise hold.
TEST(FetchUrlBytes, EndlessPageIsCutAtTheBoundUnderAMemoryLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::LimitAddressSpace(rlim_t{1} << 30);
        test::EndlessAnswerServer server("HTTP/1.0 200 OK\r\n\r\n", std::string(64 * 1024, 'x'));
        const auto start = std::chrono::steady_clock::now();
        const Bytes bytes = FetchUrlBytes(server.Url(), 180s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "%zu bytes, %.1f s\n", bytes.size(), took);
        std::_Exit(bytes.size() == MaxAnswerBytes ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace marlowen
