#include <gtest/gtest.h>

#include "web/big5.h"
#include "web/request_headers.h"
#include "web/url_helpers.h"

namespace marlowen {
namespace {

TEST(UrlParts, HostPathAndPort) {
  struct Case {
    std::string url;
    std::string host;
    std::string path;
    int port;
  };
  const Case cases[] = {
      {"http://www.Example.com:8080/path?q=1", "www.example.com", "/path?q=1", 8080},
      {"http://host.com:81", "host.com", "/", 81},
      {"http://a.com", "a.com", "/", 80},
      {"http://a.com/p/q?x=1&y=/z#f", "a.com", "/p/q?x=1&y=/z#f", 80},
      {"HTTP://A.com:82/p", "http", "//A.com:82/p", 82},
      {"a.com:83/x", "a.com", "/x", 83},
      {"http://a.com:/x", "a.com", "/x", 0},
      {"http://a.com:abc/x", "a.com", "/x", 0},
      {"http://a.com:99999999999/x", "a.com", "/x", 0},
      {"https://s.com/x?back=http://b.com/", "s.com", "/x?back=http://b.com/", 0},
      // A trail byte that looks like a capital letter is part of its character.
      {"http://\xB0\x41Q.cn/", "\xB0\x41q.cn", "/", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlPath(c.url), c.path);
    EXPECT_EQ(UrlPort(c.url), c.port);
  }
}

// The forms a sign-in address takes in a Location line all name the one host.
TEST(UrlParts, AnAddressLiesOnAHostWhateverFormItsNameTakes) {
  struct Case {
    const char* url;
    const char* host;
    bool on;
  };
  const Case cases[] = {
      {"https://login.taobao.com/member/login.jhtml?redirect=x", "login.taobao.com", true},
      {"HTTPS://Login.TAOBAO.com/member/login.jhtml", "login.taobao.com", true},
      {"https://login.taobao.com./member/login.jhtml", "login.taobao.com", true},
      {"https://login.taobao.com/", "LOGIN.taobao.com.", true},
      {"https://x@login.taobao.com/member/login.jhtml", "login.taobao.com", true},
      {"https://user:pass@Login.Taobao.Com.:443/", "login.taobao.com", true},
      {"http://login.taobao.com:80/", "login.taobao.com", true},
      {"http://127.0.0.1:47811/member/login.jhtml", "127.0.0.1:47811", true},
      {"http://[::1]:47811/", "[::1]:47811", true},
      // Another port, another host: the scheme's own port is not the one named.
      {"http://127.0.0.1:47810/member/login.jhtml", "127.0.0.1:47811", false},
      {"http://login.taobao.com:443/", "login.taobao.com", false},
      {"https://login.taobao.com/", "login.taobao.com:8443", false},
      // A name that only begins or ends like it, or carries it as userinfo or in the query.
      {"https://login.taobao.com.evil.example/", "login.taobao.com", false},
      {"https://evil.login.taobao.com/", "login.taobao.com", false},
      {"https://login.taobao.com@evil.example/", "login.taobao.com", false},
      {"https://evil.example/?next=https://login.taobao.com/", "login.taobao.com", false},
      {"https://login.taobao.com../", "login.taobao.com", false},
      // Nothing that is not an absolute address.
      {"/member/login.jhtml", "login.taobao.com", false},
      {"//login.taobao.com/", "login.taobao.com", false},
      {"", "login.taobao.com", false},
      {"https://x/", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlIsOnHost(c.url, c.host), c.on) << c.url << " on " << c.host;
}

TEST(HeaderCuts, CutBetweenAndCutBefore) {
  struct Case {
    std::string text, left, right, between;
  };
  const Case between[] = {
      {"User-Agent: X\r\nA: b\r\n", "User-Agent:", "\r\n", " X"},
      {"USER-AGENT: X\r\n", "user-agent:", "\r\n", " X"},
      {"User-Agent: X", "User-Agent:", "\r\n", ""},
      {"abc", "x", "c", ""},
      {"k=\"v\";", "#\xD2\xFD\xBA\xC5", "#\xD2\xFD\xBA\xC5", "v"},
  };
  for (const auto& c : between) EXPECT_EQ(CutBetween(c.text, c.left, c.right), c.between) << c.text;

  EXPECT_EQ(CutBefore("a=1; path=/", ";"), "a=1");
  EXPECT_EQ(CutBefore("a=1", ";"), "");
  EXPECT_EQ(CutBefore(";x", ";"), "");
}

TEST(RequestAgent, FromTheCallersLineOrTheDefault) {
  EXPECT_EQ(RequestAgent(""), DefaultAgent);
  EXPECT_EQ(RequestAgent("X: 1\r\nuser-agent:   Tester/2 \xA1\xA1\r\n"), "Tester/2");
  // The last line without its CR LF has no end to cut at.
  EXPECT_EQ(RequestAgent("X: 1\r\nUser-Agent: Last"), "");
}

TEST(Big5ToSimplified, ConvertsAndStopsWhereTheLocalCodePageEnds) {
  struct Case {
    std::string big5, local;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\xAD\xCC\xBB\xA1", "\xC3\xC7\xCB\xB5"},  // traditional to simplified
      // U+2027 in the middle has no place in code page 936: only what precedes it.
      {"\xA4\xA4\xA1\x45\xA4\xE5", "\xD6\xD0"},
      {std::string("\xA4\xA4\0\xA4\xE5", 5), "\xD6\xD0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Big5ToSimplified(c.big5), c.local);
}

}  // namespace
}  // namespace marlowen
