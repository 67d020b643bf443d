#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "support/texts.h"
#include "web/caller_kinds.h"
#include "web/cookie_jar.h"
#include "web/cookie_store.h"
#include "web/response_cookies.h"
#include "web/test_servers.h"
#include "web/web_request.h"

namespace marlowen {
namespace {

using test::AsText;
using namespace std::chrono_literals;
using testing::RawServer;

std::string Answer(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Redirect(const std::string& headers, const std::string& location) {
  return "HTTP/1.1 302 Found\r\n" + headers + "Location: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// The Cookie line a request carried, or the empty text.
std::string CookieLineOf(const std::string& request) {
  const auto at = request.find("\r\nCookie: ");
  if (at == std::string::npos) return "";
  return request.substr(at + 10, request.find("\r\n", at + 2) - at - 10);
}

// Several hosts with names of their own on one loopback port: requests reach it as an HTTP
// proxy, and each host answers as its function says. "/echo" on any host answers with the
// Cookie line the request carried.
class Hosts {
 public:
  using Host = std::function<void(int socket, const std::string& path, const std::string& request)>;

  explicit Hosts(std::map<std::string, Host> hosts)
      : hosts_(std::move(hosts)), server_([this](int socket, const std::string& request) { Route(socket, request); }) {}

  std::string Proxy() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  std::vector<std::string> Requests() const { return server_.Requests(); }

  // What a host's "/echo" says of the cookies it was sent.
  std::string CookiesSentTo(const std::string& host) const {
    return AsText(WebRequest("http://" + host + "/echo", {.proxy = Proxy(), .timeoutSeconds = 10}));
  }

  static Host Says(std::string response) {
    return [response = std::move(response)](int socket, const std::string&, const std::string&) {
      RawServer::Send(socket, response);
    };
  }

 private:
  void Route(int socket, const std::string& request) {
    // "GET http://host/path HTTP/1.1"
    const auto hostAt = request.find("://") + 3;
    const auto pathAt = request.find('/', hostAt);
    const std::string host = request.substr(hostAt, pathAt - hostAt);
    const std::string path = request.substr(pathAt, request.find(' ', pathAt) - pathAt);
    if (path == "/echo") {
      RawServer::Send(socket, Answer("", CookieLineOf(request)));
      return;
    }
    const auto found = hosts_.find(host);
    if (found == hosts_.end()) {
      RawServer::Send(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    found->second(socket, path, request);
  }

  std::map<std::string, Host> hosts_;
  RawServer server_;
};

// Names of the stored cookies as "name@domain", sorted.
std::vector<std::string> Stored() {
  std::vector<std::string> names;
  for (const Cookie& cookie : CookieStore::Instance().All()) names.push_back(cookie.name + "@" + cookie.domain);
  std::sort(names.begin(), names.end());
  return names;
}

class CookieRules : public ::testing::Test {
 protected:
  void SetUp() override {
    CookieStore::Instance().Clear();
    listener_ = CookieStore::Instance().AddListener([this](const Cookie& cookie) {
      std::lock_guard lock(mutex_);
      reported_.push_back(cookie.name);
    });
  }
  void TearDown() override { CookieStore::Instance().RemoveListener(listener_); }

  // What went on to the listeners (the browser), in order.
  std::vector<std::string> Reported() {
    std::lock_guard lock(mutex_);
    return reported_;
  }

 private:
  int listener_ = -1;
  std::mutex mutex_;
  std::vector<std::string> reported_;
};

// A server may set cookies for itself and its own parent domains, never for a public
// suffix or a foreign domain, and never a Secure one over plain http; what it may not set
// is neither sent anywhere nor handed to the browser.
TEST_F(CookieRules, CookiesABrowserWouldDropAreDropped) {
  Hosts hosts({{"www.shop.co.uk", Hosts::Says(Answer("Set-Cookie: suffix=1; Domain=co.uk; Path=/\r\n"
                                                     "Set-Cookie: cn=1; Domain=com.cn; Path=/\r\n"
                                                     "Set-Cookie: foreign=1; Domain=evil.com; Path=/\r\n"
                                                     "Set-Cookie: secure=1; Secure; Path=/\r\n"
                                                     "Set-Cookie: site=1; Domain=shop.co.uk; Path=/\r\n"
                                                     "Set-Cookie: own=1; Path=/\r\n",
                                                     "set"))}});
  std::string cookieText;
  EXPECT_EQ(AsText(WebRequest("http://www.shop.co.uk/set", {.proxy = hosts.Proxy(), .responseCookies = &cookieText})),
            "set");
  // The caller's cookie text is the answer's lines as they came; only the store judges.
  EXPECT_EQ(cookieText, "suffix=1;cn=1;foreign=1;secure=1;site=1;own=1;");

  EXPECT_EQ(Stored(), (std::vector<std::string>{"own@www.shop.co.uk", "site@shop.co.uk"}));
  EXPECT_EQ(Reported(), (std::vector<std::string>{"site", "own"}));
  EXPECT_EQ(hosts.CookiesSentTo("www.shop.co.uk"), "site=1; own=1");
  EXPECT_EQ(hosts.CookiesSentTo("other.shop.co.uk"), "site=1");
  for (const char* elsewhere : {"bank.co.uk", "shop.com.cn", "evil.com"}) {
    EXPECT_EQ(hosts.CookiesSentTo(elsewhere), "") << elsewhere;
  }
}

// Along a redirect chain every answer's cookies are judged and kept under the host that
// sent them: the chain's own cookies go with its later requests to that host, and a
// redirect target cannot plant a cookie on the host the request began at.
TEST_F(CookieRules, EachCookieBelongsToTheHostThatSentIt) {
  Hosts hosts({
      {"crm.shop.com",
       [](int socket, const std::string& path, const std::string&) {
         if (path == "/start") RawServer::Send(socket, Redirect("Set-Cookie: first=1; Path=/\r\n", "/next"));
         if (path == "/next") RawServer::Send(socket, Redirect("", "http://evil.example/plant"));
       }},
      {"evil.example", Hosts::Says(Answer("Set-Cookie: session=evil; Path=/\r\n", "planted"))},
  });
  EXPECT_EQ(AsText(WebRequest("http://crm.shop.com/start", {.proxy = hosts.Proxy()})), "planted");

  const auto requests = hosts.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(CookieLineOf(requests[1]), "first=1") << "the chain's cookie goes on within the chain";
  EXPECT_EQ(CookieLineOf(requests[2]), "") << "but not to another host";

  EXPECT_EQ(Stored(), (std::vector<std::string>{"first@crm.shop.com", "session@evil.example"}));
  EXPECT_EQ(hosts.CookiesSentTo("crm.shop.com"), "first=1");
  EXPECT_EQ(hosts.CookiesSentTo("evil.example"), "session=evil");
}

class CookieRulesForBothCallers : public CookieRules, public ::testing::WithParamInterface<testing::Caller> {};
MARLOWEN_FOR_BOTH_CALLERS(CookieRulesForBothCallers);

// An exchange that did not complete stores nothing at all, so the request store and the
// browser never drift apart: cut off in the body or the headers, timed out, or ended on a
// later request of its redirect chain.
TEST_P(CookieRulesForBothCallers, AnExchangeThatDidNotCompleteStoresNothing) {
  testing::AsCaller caller(GetParam());
  std::string manyCookies;
  for (int i = 0; i < 10000; ++i) manyCookies += "Set-Cookie: c" + std::to_string(i) + "=1; Path=/\r\n";
  struct Case {
    const char* name;
    Hosts::Host host;
  };
  const Case cases[] = {
      {"cut in the body", Hosts::Says("HTTP/1.1 200 OK\r\nSet-Cookie: cut=1\r\nContent-Length: 100\r\n\r\npart")},
      {"10,000 cookies, cut in the headers", Hosts::Says("HTTP/1.1 200 OK\r\n" + manyCookies)},
      {"timed out", [](int socket, const std::string&, const std::string&) {
         RawServer::Send(socket, "HTTP/1.1 200 OK\r\nSet-Cookie: late=1\r\nContent-Length: 100\r\n\r\n");
         RawServer::HoldUntilClientCloses(socket);
       }},
      {"redirected to a cut answer", [](int socket, const std::string& path, const std::string&) {
         if (path == "/") RawServer::Send(socket, Redirect("Set-Cookie: early=1; Path=/\r\n", "/cut"));
         if (path == "/cut") RawServer::Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hosts hosts({{"crm.shop.com", c.host}});
    bool complete = true;
    WebRequest("http://crm.shop.com/", {.proxy = hosts.Proxy(), .timeoutSeconds = 1, .complete = &complete});
    EXPECT_FALSE(complete);
    EXPECT_EQ(Stored(), std::vector<std::string>{});
    EXPECT_EQ(Reported(), std::vector<std::string>{});
    EXPECT_EQ(hosts.CookiesSentTo("crm.shop.com"), "");
  }
}

// However many cookies an answer brings, a site keeps the newest 180 and a cookie whose name
// and value pass 4096 bytes is dropped, as in browsers; the store as a whole keeps 3000.
TEST_F(CookieRules, TheStoreIsBoundedAsBrowsersBoundIt) {
  std::string lines = "Set-Cookie: big=" + std::string(5000, 'v') + "; Path=/\r\n";
  for (int i = 0; i < 10000; ++i) lines += "Set-Cookie: c" + std::to_string(i) + "=1; Path=/\r\n";
  Hosts hosts({{"crm.shop.com", Hosts::Says(Answer(lines, "set"))}});
  WebRequest("http://crm.shop.com/", {.proxy = hosts.Proxy()});

  const auto stored = Stored();
  EXPECT_EQ(stored.size(), CookieJar::MaxPerSite);
  EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), "c9999@crm.shop.com"));
  EXPECT_FALSE(std::binary_search(stored.begin(), stored.end(), "c0@crm.shop.com"));
  EXPECT_FALSE(std::binary_search(stored.begin(), stored.end(), "big@crm.shop.com"));
  const std::string sent = hosts.CookiesSentTo("crm.shop.com");
  EXPECT_EQ(static_cast<std::size_t>(std::count(sent.begin(), sent.end(), '=')), CookieJar::MaxPerSite);

  CookieJar jar;
  for (int site = 0; site < 40; ++site) {
    for (int i = 0; i < 100; ++i) {
      jar.Set({.name = "c" + std::to_string(i), .value = "1", .domain = "s" + std::to_string(site) + ".com"}, 1000);
    }
  }
  const auto all = jar.All(1000);
  EXPECT_EQ(all.size(), CookieJar::MaxCookies);
  EXPECT_EQ(all.front().domain, "s10.com") << "the oldest went first";
}

// Which stored cookies go with a request: host-only or domain, path prefix on a '/'
// boundary, Secure only over https, expired never; longer paths first, then older first.
TEST(CookieJar, WhichCookiesGoWithARequest) {
  CookieJar jar;
  const std::int64_t now = 1000;
  jar.Set({.name = "host", .value = "1", .domain = "www.shop.com"}, now);
  jar.Set({.name = "domain", .value = "2", .domain = "shop.com", .hostOnly = false}, now);
  jar.Set({.name = "admin", .value = "3", .domain = "www.shop.com", .path = "/admin"}, now);
  jar.Set({.name = "secure", .value = "4", .domain = "www.shop.com", .secure = true}, now);
  jar.Set({.name = "old", .value = "5", .domain = "www.shop.com", .expires = now}, now);
  jar.Set({.name = "host", .value = "1b", .domain = "www.shop.com"}, now);  // replaced, keeps its age

  struct Case {
    std::string host, path;
    bool secure;
    std::string line;
  };
  const Case cases[] = {
      {"www.shop.com", "/admin/x?y=/z", false, "admin=3; host=1b; domain=2"},
      {"www.shop.com", "/admin", true, "admin=3; host=1b; domain=2; secure=4"},
      {"www.shop.com", "/administrator", false, "host=1b; domain=2"},
      {"shop.com", "/", false, "domain=2"},
      {"a.www.shop.com", "/", false, "domain=2"},
      {"myshop.com", "/", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jar.CookieLine(c.host, c.path, c.secure, now), c.line) << c.host << c.path;
  }
  // An expiry in the past removes the cookie it names.
  jar.Set({.name = "host", .value = "", .domain = "www.shop.com", .expires = 1}, now);
  EXPECT_EQ(jar.CookieLine("www.shop.com", "/", false, now), "domain=2");
}

// What an answer may store beside a Secure session cookie of the marketplace, set over TLS
// for the whole site: over plain http nothing of its name that would replace it, delete it
// or be sent in its place; and "__Secure-" and "__Host-" names only with what they promise.
// Each row is one Set-Cookie line to www.taobao.com for the path /x/y, then the Cookie line
// an https request there carries.
TEST(CookieJar, SecureCookiesAreLeftAloneAndPrefixesKept) {
  const std::int64_t now = 1000;
  struct Case {
    const char* name;
    bool overTls;
    std::string setCookie;  // name=data
    bool stored;
    std::string line;
    std::string secureAt = "taobao.com";  // where the Secure "sid" lives
    std::string securePath = "/";
  };
  const Case cases[] = {
      {"plain http, same name, domain and path", false, "sid=ATTACKER; Domain=taobao.com; Path=/", false, "sid=GOOD"},
      {"plain http, host-only below the domain", false, "sid=ATTACKER; Path=/", false, "sid=GOOD"},
      {"plain http, a longer path sent first", false, "sid=ATTACKER; Path=/x", false, "sid=GOOD"},
      {"plain http, a deletion", false, "sid=; Domain=taobao.com; Path=/; Max-Age=0", false, "sid=GOOD"},
      {"plain http, around a host's Secure cookie", false, "sid=ATTACKER; Domain=taobao.com; Path=/", false,
       "sid=GOOD", "www.taobao.com"},
      {"plain http, another name", false, "lang=zh; Path=/", true, "sid=GOOD; lang=zh"},
      {"plain http, a path outside the Secure one's", false, "sid=PLAIN; Path=/", true, "sid=GOOD; sid=PLAIN",
       "taobao.com", "/x"},
      {"TLS, Secure, replaces it", true, "sid=NEW; Domain=taobao.com; Path=/; Secure", true, "sid=NEW"},
      {"TLS, not Secure, replaces it", true, "sid=NEW; Domain=taobao.com; Path=/", true, "sid=NEW"},
      {"__Secure- without Secure", true, "__Secure-a=1; Path=/", false, "sid=GOOD"},
      {"__secure- in other case without Secure", true, "__sEcUrE-a=1; Path=/", false, "sid=GOOD"},
      {"__Secure- with Secure over TLS", true, "__Secure-a=1; Domain=taobao.com; Path=/x; Secure", true,
       "__Secure-a=1; sid=GOOD"},
      {"__Secure- over plain http", false, "__Secure-a=1; Path=/; Secure", false, "sid=GOOD"},
      {"__Host- as promised", true, "__Host-a=1; Path=/; Secure", true, "sid=GOOD; __Host-a=1"},
      {"__Host- without Secure", true, "__Host-a=1; Path=/", false, "sid=GOOD"},
      {"__Host- with a Domain", true, "__Host-a=1; Domain=www.taobao.com; Path=/; Secure", false, "sid=GOOD"},
      {"__Host- for a path", true, "__Host-a=1; Path=/x; Secure", false, "sid=GOOD"},
      {"__HOST- for a path", true, "__HOST-a=1; Path=/x; Secure", false, "sid=GOOD"},
      {"__Host- without a path (the default is /x)", true, "__Host-a=1; Secure", false, "sid=GOOD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar jar;
    ASSERT_TRUE(jar.Set({.name = "sid", .value = "GOOD", .domain = c.secureAt, .hostOnly = c.secureAt != "taobao.com",
                         .path = c.securePath, .secure = true, .httpOnly = true},
                        now));
    const std::size_t equals = c.setCookie.find('=');
    const std::optional<Cookie> cookie = ParseCookie(c.setCookie.substr(0, equals), c.setCookie.substr(equals + 1),
                                                     "www.taobao.com", "/x/y", c.overTls, now);
    EXPECT_EQ(cookie && jar.Set(*cookie, now), c.stored);
    EXPECT_EQ(jar.CookieLine("www.taobao.com", "/x/y", true, now), c.line);
  }
}

// The attack as it came: a Secure, HttpOnly session cookie stored from an answer over TLS,
// then a plain-http answer of a marketplace host naming it again. The store keeps the
// seller's, the browser hears of nothing new, and the next https request sends the seller's.
TEST_F(CookieRules, PlainHttpNeverReplacesTheSecureSession) {
  CookieStore::Instance().StoreFromAnswer(
      ReadResponseCookies("HTTP/1.1 200 OK\r\nSet-Cookie: sid=GOOD; Domain=taobao.com; Path=/; Secure; HttpOnly\r\n\r\n",
                          "login.taobao.com", "/member/login.jhtml", true, SecondsNow())
          .cookies);
  Hosts hosts({{"www.taobao.com", Hosts::Says(Answer("Set-Cookie: sid=ATTACKER; Domain=taobao.com; Path=/\r\n"
                                                     "Set-Cookie: sid=ATTACKER; Path=/\r\n"
                                                     "Set-Cookie: __Host-sid=ATTACKER; Path=/\r\n"
                                                     "Set-Cookie: seen=1; Path=/\r\n",
                                                     "set"))}});
  bool complete = false;
  EXPECT_EQ(AsText(WebRequest("http://www.taobao.com/", {.proxy = hosts.Proxy(), .complete = &complete})), "set");
  EXPECT_TRUE(complete);

  EXPECT_EQ(Stored(), (std::vector<std::string>{"seen@www.taobao.com", "sid@taobao.com"}));
  EXPECT_EQ(Reported(), (std::vector<std::string>{"sid", "seen"}));
  EXPECT_EQ(CookieStore::Instance().CookieLine("www.taobao.com", "/", true), "sid=GOOD; seen=1");
  EXPECT_EQ(hosts.CookiesSentTo("www.taobao.com"), "seen=1") << "the Secure cookie never goes over plain http";
}

// A server whose certificate nobody vouches for gets no request, even when a trusted answer
// redirects there, and the exchange fails whole.
TEST_F(CookieRules, AnUntrustedCertificateIsRefused) {
  httplib::SSLServer tls(MARLOWEN_UNTRUSTED_CERT_DIR "/cert.pem", MARLOWEN_UNTRUSTED_CERT_DIR "/key.pem");
  ASSERT_TRUE(tls.is_valid());
  std::atomic<int> served{0};
  tls.Get("/", [&](const httplib::Request&, httplib::Response& response) {
    ++served;
    response.set_content("secret", "text/plain");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(1ms);

  RawServer plain(RawServer::Answer(
      Redirect("Set-Cookie: before=1; Path=/\r\n", "https://127.0.0.1:" + std::to_string(port) + "/")));
  bool complete = true;
  const Bytes body = WebRequest(plain.Base() + "/", {.timeoutSeconds = 10, .complete = &complete});
  tls.stop();
  thread.join();

  EXPECT_EQ(AsText(body), "");
  EXPECT_FALSE(complete);
  EXPECT_EQ(served, 0);
  EXPECT_EQ(Stored(), std::vector<std::string>{});
}

}  // namespace
}  // namespace marlowen
