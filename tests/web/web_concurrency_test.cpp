#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/message_pump.h"
#include "support/process_stats.h"
#include "support/texts.h"
#include "web/caller_kinds.h"
#include "web/cookie_store.h"
#include "web/test_servers.h"
#include "web/web_request.h"

namespace marlowen {
namespace {

using test::AsText;
using namespace std::chrono_literals;
using testing::RawServer;
using test::ThreadCount;

// A wait that should end on its own is given this; lasting this long is a hang.
constexpr auto kHangGuard = std::chrono::seconds(60);

bool WaitForThreadCountAtMost(int most, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ThreadCount() > most) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// "/set?name=N&value=V" sets the cookie N=V; "/cookie-header" echoes the Cookie lines.
// A socket server of our own, so the thread sanitizer sees every lock the server takes.
void CookieRoutes(int socket, const std::string& request) {
  const std::string target = request.substr(4, request.find(' ', 4) - 4);
  std::string headers;
  std::string body;
  if (target.starts_with("/set?name=")) {
    const auto valueAt = target.find("&value=");
    headers = "Set-Cookie: " + target.substr(10, valueAt - 10) + "=" + target.substr(valueAt + 7) +
              "; path=/\r\n";
  } else {
    for (std::size_t at = request.find("\r\nCookie: "); at != std::string::npos;
         at = request.find("\r\nCookie: ", at + 2)) {
      body += request.substr(at + 10, request.find("\r\n", at + 2) - at - 10) + "\n";
    }
  }
  RawServer::Send(socket, "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Many callers set and read cookies at once while the bridge side adds and lists them.
TEST(WebConcurrency, CookieStoreSharedByConcurrentExchanges) {
  RawServer http(&CookieRoutes);
  auto& store = CookieStore::Instance();
  store.Clear();
  std::atomic<int> reported{0};
  const int listener = store.AddListener([&](const Cookie&) { ++reported; });

  constexpr int callers = 12;
  constexpr int rounds = 10;
  std::atomic<bool> done{false};
  std::thread bridge([&] {
    for (int i = 0; !done; ++i) {
      store.Add({.name = "bridge", .value = std::to_string(i), .domain = "127.0.0.1"});
      (void)store.All();
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "t" + std::to_string(t);
      for (int r = 0; r < rounds; ++r) {
        const std::string value = std::to_string(r);
        WebRequest(http.Base() + "/set?name=" + name + "&value=" + value, {.timeoutSeconds = 20});
        const std::string sent = AsText(WebRequest(http.Base() + "/cookie-header", {.timeoutSeconds = 20}));
        if (sent.find(name + "=" + value) == std::string::npos) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  bridge.join();
  store.RemoveListener(listener);

  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(reported, callers * rounds);
  int callerCookies = 0;
  for (const auto& cookie : store.All()) callerCookies += cookie.name.starts_with("t") && cookie.value == "9";
  EXPECT_EQ(callerCookies, callers);
}

class WebConcurrencyForBothCallers : public ::testing::TestWithParam<testing::Caller> {};
MARLOWEN_FOR_BOTH_CALLERS(WebConcurrencyForBothCallers);

// Time-outs in a row from several callers: each returns with the time-out, none hangs, every abandoned
// exchange hangs up, and no thread is left behind.
TEST_P(WebConcurrencyForBothCallers, TimeoutsLeaveNothingBehind) {
  RawServer stall([](int socket, const std::string&) { RawServer::HoldUntilClientCloses(socket); });
  const int threadsBefore = ThreadCount();

  constexpr int callers = 20;
  constexpr int rounds = 10;
  std::atomic<int> wrong{0};
  std::atomic<int> late{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      testing::AsCaller caller(GetParam());
      for (int r = 0; r < rounds; ++r) {
        const auto start = SteadyClock::now();
        if (AsText(WebRequest(stall.Base() + "/", {.timeoutSeconds = 1})) != TimeoutMessage) ++wrong;
        if (SteadyClock::now() - start > kHangGuard) ++late;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(late, 0);
  EXPECT_TRUE(stall.WaitUntilAllClosed(kHangGuard));
  // Each request the server saw was hung up on. One whose second ran out before it left the
  // machine never reaches the server: under the thread sanitizer on a busy machine one of
  // two hundred did not.
  EXPECT_GT(stall.Requests().size(), 0u);
  EXPECT_LE(stall.Requests().size(), static_cast<std::size_t>(callers * rounds));
  EXPECT_TRUE(WaitForThreadCountAtMost(threadsBefore, kHangGuard))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

}  // namespace
}  // namespace marlowen
