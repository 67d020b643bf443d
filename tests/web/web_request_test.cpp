#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/message_pump.h"
#include "support/texts.h"
#include "text/trim.h"
#include "web/caller_kinds.h"
#include "web/cookie_store.h"
#include "web/exchange.h"
#include "web/pumping_delay.h"
#include "web/request_headers.h"
#include "web/test_servers.h"
#include "web/web_request.h"

namespace marlowen {
namespace {

using test::AsText;
using namespace std::chrono_literals;
using testing::HttpServer;
using testing::RawServer;

const char* const OkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    auto end = text.find("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

// A wait that should end on its own is given this; lasting this long is a hang.
constexpr auto kHangGuard = std::chrono::seconds(60);

double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

class WebRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http_ = new HttpServer; }
  static void TearDownTestSuite() {
    delete http_;
    http_ = nullptr;
  }
  void SetUp() override { CookieStore::Instance().Clear(); }

  static HttpServer* http_;
};

HttpServer* WebRequestTest::http_ = nullptr;

// What the window thread and a worker without a message pump must see alike.
class WebRequestForBothCallers : public WebRequestTest, public ::testing::WithParamInterface<testing::Caller> {};
MARLOWEN_FOR_BOTH_CALLERS(WebRequestForBothCallers);

// The request line and every header line as the server receives them, Host aside.
TEST_F(WebRequestTest, ExactRequestLinesForTheHeaderCases) {
  RawServer raw(RawServer::Answer(OkAnswer));
  const std::string url = raw.Base() + "/p?q=1";
  const std::string accept = std::string("Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, "
                                         "image/pjpeg, application/x-shockwave-flash, application/vnd.ms-excel, "
                                         "application/vnd.ms-powerpoint, application/msword, */*");
  const std::string agent = std::string("User-Agent: ") + DefaultAgent;
  // The store's cookies go out on a line of their own ahead of the caller's lines.
  const std::string stored = "Cookie: stored=s";
  CookieStore::Instance().Add({.name = "stored", .value = "s", .domain = "127.0.0.1"});

  struct Case {
    std::string name;
    WebRequestOptions options;
    std::vector<std::string> lines;
    std::string body = {};
  };
  const Case cases[] = {
      {"defaults", {},
       {"GET /p?q=1 HTTP/1.1", agent, stored, accept, "Referer: " + url, "Accept-Language: zh-cn"}},
      {"own language line suppresses both defaults", {.headers = "Accept-Language: en\r\n"},
       {"GET /p?q=1 HTTP/1.1", agent, stored, "Accept-Language: en", "Referer: " + url}},
      {"RefererNo marker", {.headers = "RefererNo\r\nX-A: 1\r\n"},
       {"GET /p?q=1 HTTP/1.1", agent, stored, "X-A: 1", accept, "Accept-Language: zh-cn"}},
      {"own referer and agent", {.headers = "Referer: http://elsewhere/\r\nUser-Agent: Tester/1\r\n"},
       {"GET /p?q=1 HTTP/1.1", stored, "Referer: http://elsewhere/", "User-Agent: Tester/1", accept,
        "Accept-Language: zh-cn"}},
      {"own cookie text replaces the store", {.cookies = "k=v"},
       {"GET /p?q=1 HTTP/1.1", agent, accept, "Referer: " + url, "Accept-Language: zh-cn",
        "Cookie: k=v"}},
      {"blank cookie text keeps the store", {.cookies = "   "},
       {"GET /p?q=1 HTTP/1.1", agent, stored, accept, "Referer: " + url, "Accept-Language: zh-cn"}},
      {"post", {.method = 1, .postData = Bytes{'x', '=', '1'}, .cookies = "k=v"},
       {"POST /p?q=1 HTTP/1.1", agent, accept, "Referer: " + url, "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", "Content-Length: 3", "Cookie: k=v"},
       "x=1"},
      {"post without data", {.method = 1, .cookies = "k=v"},
       {"POST /p?q=1 HTTP/1.1", agent, accept, "Referer: " + url, "Accept-Language: zh-cn",
        "Cookie: k=v"}},
      {"method other than 1 is a GET", {.method = 0, .postData = Bytes{'x'}, .cookies = "k=v"},
       {"GET /p?q=1 HTTP/1.1", agent, accept, "Referer: " + url, "Accept-Language: zh-cn",
        "Cookie: k=v"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw.ClearRequests();
    EXPECT_EQ(AsText(WebRequest(url, c.options)), "ok");
    const auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto headEnd = requests[0].find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    auto lines = Lines(requests[0].substr(0, headEnd));
    const auto host = std::find(lines.begin(), lines.end(), "Host: 127.0.0.1:" + std::to_string(raw.Port()));
    ASSERT_NE(host, lines.end());
    lines.erase(host);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(requests[0].substr(headEnd + 4), c.body);
  }
}

TEST_F(WebRequestTest, BlankAddressesAndTheSchemeRule) {
  RawServer raw(RawServer::Answer(OkAnswer));
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(raw.Port());
  struct Case {
    std::string url;
    std::string arrivedPath;  // empty: nothing reached the server
    std::string result;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"\xA1\xA1 \xA1\xA1", "", ""},
      {hostAndPort + "/no-scheme", "/no-scheme", "ok"},
      {"http://" + hostAndPort + "/lower", "/lower", "ok"},
      // Upper case is no scheme: "http://" goes in front and the host becomes "http".
      {"HTTP://" + hostAndPort + "/upper", "", ""},
      // Any "https://" makes the request secure, on port 443 whatever the address says.
      {"http://" + hostAndPort + "/?next=https://x", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    raw.ClearRequests();
    std::string headers = "untouched";
    EXPECT_EQ(AsText(WebRequest(c.url, {.timeoutSeconds = 5, .responseHeaders = &headers})), c.result);
    const auto requests = raw.Requests();
    if (c.arrivedPath.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_TRUE(requests[0].starts_with("GET " + c.arrivedPath + " HTTP/1.1\r\n")) << requests[0];
    }
    if (TrimLocalSpaces(c.url).empty()) {
      EXPECT_EQ(headers, "untouched");
    }
  }
}

TEST_F(WebRequestTest, CookiesSetByAnAnswerAndTheOutValues) {
  std::string headers;
  std::string cookies = "stale";
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/set-cookies",
                              {.responseHeaders = &headers, .responseCookies = &cookies})),
            "set");
  EXPECT_EQ(cookies, "a=1;b=2;");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
  EXPECT_TRUE(headers.ends_with("\r\n\r\n")) << headers;
  EXPECT_NE(headers.find("\r\nSet-Cookie: a=1; path=/\r\n"), std::string::npos);

  // Sent to the host that set them, not to another host on the same machine.
  const std::string port = std::to_string(http_->Port());
  const std::string sameHost = AsText(WebRequest(http_->Base() + "/cookie-header"));
  EXPECT_NE(sameHost.find("a=1"), std::string::npos) << sameHost;
  EXPECT_NE(sameHost.find("b=2"), std::string::npos) << sameHost;
  EXPECT_EQ(AsText(WebRequest("http://localhost:" + port + "/cookie-header")), "");
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/cookie-header", {.cookies = "mine=1"})), "mine=1\n");

  // An answer without cookies writes the empty text.
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/small", {.responseCookies = &cookies})), "small answer");
  EXPECT_EQ(cookies, "");
}

TEST_F(WebRequestTest, AnswerCookiesAreStoredAndReportedAlsoWithOwnCookieText) {
  auto& store = CookieStore::Instance();
  std::vector<Cookie> reported;
  const int listener = store.AddListener([&](const Cookie& cookie) { reported.push_back(cookie); });
  // A cookie from outside reaches requests but is not echoed to the listeners.
  store.Add({.name = "outside", .value = "o", .domain = "127.0.0.1"});
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/cookie-header")), "outside=o\n");

  WebRequest(http_->Base() + "/set-cookies", {.cookies = "own=1"});
  store.RemoveListener(listener);
  WebRequest(http_->Base() + "/set?name=late&value=1");

  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].name, "a");
  EXPECT_EQ(reported[0].domain, "127.0.0.1");
  EXPECT_TRUE(reported[0].hostOnly);
  EXPECT_EQ(reported[1].name, "b");
  EXPECT_TRUE(reported[1].httpOnly);

  std::vector<std::string> stored;
  for (const auto& cookie : store.All()) stored.push_back(cookie.name + "=" + cookie.value);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"a=1", "b=2", "late=1", "outside=o"}));

  // An answer that expires a cookie takes it out of the store.
  RawServer raw(RawServer::Answer("HTTP/1.1 200 OK\r\nSet-Cookie: a=gone; Max-Age=0; path=/\r\n"
                                  "Content-Length: 0\r\n\r\n"));
  WebRequest(raw.Base() + "/");
  for (const auto& cookie : store.All()) EXPECT_NE(cookie.name, "a");
}

TEST_F(WebRequestTest, HeadersBeyond2048BytesAreCapturedWhole) {
  std::string answer = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 40; ++i) answer += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
  answer += "Set-Cookie: late=1; path=/\r\nContent-Length: 2\r\n\r\nok";
  RawServer raw(RawServer::Answer(answer));
  std::string headers;
  std::string cookies;
  EXPECT_EQ(AsText(WebRequest(raw.Base() + "/", {.responseHeaders = &headers, .responseCookies = &cookies})),
            "ok");
  EXPECT_EQ(headers, answer.substr(0, answer.size() - 2));
  EXPECT_EQ(cookies, "late=1;");
}

TEST_F(WebRequestTest, RedirectsFollowedOrForbidden) {
  std::string headers;
  int status = -1;
  std::string target = "stale";
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/redirect",
                              {.responseHeaders = &headers, .status = &status, .redirectTarget = &target})),
            "arrived");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 200 OK\r\n")) << headers;
  EXPECT_EQ(headers.find("Location"), std::string::npos) << "only the final answer's headers";
  EXPECT_EQ(status, 200);
  EXPECT_EQ(target, "");

  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/redirect", {.responseHeaders = &headers,
                                                            .followRedirects = false,
                                                            .status = &status,
                                                            .redirectTarget = &target})),
            "moved");
  EXPECT_TRUE(headers.starts_with("HTTP/1.1 302 Found\r\n")) << headers;
  EXPECT_NE(headers.find("\r\nLocation: /target\r\n"), std::string::npos) << headers;
  // The status and the Location as curl read them, the relative target made absolute.
  EXPECT_EQ(status, 302);
  EXPECT_EQ(target, http_->Base() + "/target");

  // Nobody answered: no status, no target.
  EXPECT_EQ(AsText(WebRequest("http://127.0.0.1:9/", {.status = &status, .redirectTarget = &target})), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(target, "");
}

TEST_F(WebRequestTest, TwentyMegabyteBodyArrivesIntact) {
  const Bytes body = WebRequest(http_->Base() + "/big");
  const std::string expected = testing::BigBody();
  ASSERT_EQ(body.size(), expected.size());
  // Compared as text: a byte that is lost, added or moved shows, without printing 20 MB.
  EXPECT_TRUE(AsText(body) == expected);
}

TEST_F(WebRequestTest, DecodeModes) {
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/utf8-with-zero", {.decode = 1})), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/utf8-with-zero", {.decode = 7})),
            std::string("\xE4\xB8\xAD\xE6\x96\x87\0tail", 11));
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/big5", {.decode = 2})), "\xC3\xC7\xCB\xB5");
}

// The window thread hands the exchange to a thread of its own and keeps dispatching; a
// caller without a pump has nothing to dispatch and performs the exchange itself. The
// store tells its listeners on the exchange's thread, which shows where it ran.
TEST_P(WebRequestForBothCallers, TheExchangeRunsOnTheCallersThreadOnlyWithoutAPump) {
  testing::AsCaller caller(GetParam());
  auto& store = CookieStore::Instance();
  std::thread::id exchangeThread;
  const int listener = store.AddListener([&](const Cookie&) { exchangeThread = std::this_thread::get_id(); });
  EXPECT_EQ(AsText(WebRequest(http_->Base() + "/set?name=where&value=1")), "set");
  store.RemoveListener(listener);
  ASSERT_NE(exchangeThread, std::thread::id{});
  EXPECT_EQ(exchangeThread == std::this_thread::get_id(), GetParam() == testing::Caller::WithoutPump);
}

TEST_P(WebRequestForBothCallers, ServerThatNeverAnswersGivesTheTimeoutMessageAtTheDeadline) {
  testing::AsCaller caller(GetParam());
  RawServer raw([](int socket, const std::string&) { RawServer::HoldUntilClientCloses(socket); });
  std::string headers = "keep";
  std::string cookies = "keep too";
  const auto start = SteadyClock::now();
  const Bytes result = WebRequest(raw.Base() + "/stall", {.timeoutSeconds = 1,
                                                          .responseHeaders = &headers,
                                                          .decode = 1,
                                                          .responseCookies = &cookies});
  const double elapsed = SecondsSince(start);
  EXPECT_EQ(AsText(result), TimeoutMessage);
  EXPECT_GE(elapsed, 1.0);
  EXPECT_EQ(headers, "keep");
  EXPECT_EQ(cookies, "keep too");
  // The abandoned exchange was told to stop and hung up.
  EXPECT_TRUE(raw.WaitUntilAllClosed(kHangGuard));
}

TEST_F(WebRequestTest, NoTimeLeftGivesTheTimeoutMessageWithoutARequest) {
  RawServer raw(RawServer::Answer(OkAnswer));
  for (const int seconds : {0, -3}) {
    EXPECT_EQ(AsText(WebRequest(raw.Base() + "/", {.timeoutSeconds = seconds})), TimeoutMessage);
  }
  EXPECT_TRUE(raw.Requests().empty());
  EXPECT_EQ(LocalToUtf8(TimeoutMessage),
            "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。");
}

TEST_P(WebRequestForBothCallers, ConnectionClosedMidAnswerGivesWhatArrivedAndSaysItWasCut) {
  testing::AsCaller caller(GetParam());
  struct Case {
    std::string sent;
    std::string result;
    bool complete;
  };
  const Case cases[] = {
      {"", "", false},
      {"HTTP/1.1 200 OK\r\nContent-Le", "", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", "partial", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npartial\r\n3\r\nab", "partialab", false},
      // Whole answers, by their length and by the end of the connection.
      {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\npartial", "partial", true},
      {"HTTP/1.0 200 OK\r\n\r\nwhole", "whole", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    RawServer raw(RawServer::Answer(c.sent));
    std::string headers;
    bool complete = !c.complete;
    EXPECT_EQ(AsText(WebRequest(raw.Base() + "/",
                                {.timeoutSeconds = 5, .responseHeaders = &headers, .complete = &complete})),
              c.result);
    EXPECT_EQ(complete, c.complete);
  }
  // Nobody listening: the exchange fails and the out-values are emptied.
  int freePort = 0;
  {
    RawServer gone(RawServer::Answer(""));
    freePort = gone.Port();
  }
  std::string headers = "old";
  std::string cookies = "old";
  EXPECT_TRUE(WebRequest("http://127.0.0.1:" + std::to_string(freePort) + "/",
                         {.timeoutSeconds = 5, .responseHeaders = &headers, .responseCookies = &cookies})
                  .empty());
  EXPECT_EQ(headers, "");
  EXPECT_EQ(cookies, "");
}

// The caller is told once, with the answer final, while the exchange still holds its
// connection; the connection is closed all the same. On a failure or when abandoned it is
// told once as well, or a caller would wait out its whole deadline.
TEST(RunWebExchange, TellsOnceAndBeforeLettingGoOfTheConnection) {
  RawServer holding([](int socket, const std::string&) {
    RawServer::Send(socket, OkAnswer);
    RawServer::HoldUntilClientCloses(socket);
  });
  WebExchange exchange;
  exchange.url = holding.Base() + "/a";
  int told = 0;
  std::string bodyWhenTold;
  std::string headersWhenTold;
  int openWhenTold = -1;
  RunWebExchange(exchange, nullptr, [&] {
    ++told;
    bodyWhenTold = AsText(exchange.body);
    headersWhenTold = exchange.rawHeaders;
    openWhenTold = holding.OpenConnections();
  });
  EXPECT_EQ(told, 1);
  EXPECT_EQ(bodyWhenTold, "ok");
  EXPECT_TRUE(headersWhenTold.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(openWhenTold, 1);
  EXPECT_TRUE(holding.WaitUntilAllClosed(kHangGuard));

  int freePort = 0;
  {
    RawServer gone(RawServer::Answer(""));
    freePort = gone.Port();
  }
  RawServer silent([](int socket, const std::string&) { RawServer::HoldUntilClientCloses(socket); });
  struct Case {
    std::string name;
    std::string url;
    bool abandoned;
  };
  const Case cases[] = {
      {"nobody listening", "http://127.0.0.1:" + std::to_string(freePort) + "/", false},
      {"abandoned while the server is silent", silent.Base() + "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebExchange failing;
    failing.url = c.url;
    const std::atomic<bool> abandon{c.abandoned};
    told = 0;
    RunWebExchange(failing, &abandon, [&] { ++told; });
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(failing.body.empty());
    EXPECT_TRUE(failing.rawHeaders.empty());
  }
}

// A thread with a pump keeps dispatching while it waits for an answer or a delay.
TEST_F(WebRequestTest, WaitsDispatchTheCallingThreadsMessages) {
  TaskQueuePump pump;
  // The server answers only once a task posted to the waiting thread has run: a wait that
  // dispatched nothing until its end would get no answer at all.
  WaitEvent dispatched;
  RawServer gated([&dispatched](int socket, const std::string&) {
    if (dispatched.WaitUntil(SteadyClock::now() + kHangGuard)) RawServer::Send(socket, OkAnswer);
  });
  SetThreadMessagePump(&pump);
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    pump.Post([&dispatched] { dispatched.Set(); });
  });
  const Bytes answer = WebRequest(gated.Base() + "/", {.timeoutSeconds = static_cast<int>(2 * kHangGuard.count())});
  poster.join();
  EXPECT_EQ(AsText(answer), "ok");

  // During a delay, tasks posted one after another, each only once the one before has run:
  // more than one of them runs only when the delay dispatches them as they come.
  std::atomic<bool> delayOver{false};
  std::atomic<int> ran{0};
  std::thread pinger([&] {
    while (!delayOver) {
      WaitEvent pong;
      pump.Post([&pong, &ran] {
        ++ran;
        pong.Set();
      });
      while (!delayOver && !pong.WaitUntil(SteadyClock::now() + 10ms)) {
      }
    }
  });
  const auto delayStart = SteadyClock::now();
  PumpingDelay(400000);
  const auto delayEnd = SteadyClock::now();
  delayOver = true;
  pinger.join();
  SetThreadMessagePump(nullptr);
  EXPECT_GE(ran.load(), 2) << "dispatched as they came, not at the end";
  EXPECT_GE(delayEnd - delayStart, 400ms) << "a message does not end the delay";
}

TEST(PumpingDelay, ReturnsNoSoonerThanTheRequestedTime) {
  struct Case {
    std::int64_t microseconds;
    std::chrono::milliseconds atLeast;
  };
  const Case cases[] = {{0, 0ms}, {-100, 0ms}, {1000, 1ms}, {250000, 250ms}};
  for (const auto& c : cases) {
    const auto start = SteadyClock::now();
    PumpingDelay(c.microseconds);
    EXPECT_GE(SteadyClock::now() - start, c.atLeast) << c.microseconds;
  }
}

}  // namespace
}  // namespace marlowen
