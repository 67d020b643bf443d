/*
 * Checks how the header lines of an answer become the caller's cookie text and the cookies fit to
 * store. ReadResponseCookies runs over whole header blocks; ParseCookie takes one name with its
 * data and shows which attributes it reads and which cookies it refuses. Host, path, origin and
 * clock are passed in, so no server or real time takes part and each expected expiry is a fixed
 * number.
 */
#include <gtest/gtest.h>

#include "web/response_cookies.h"

namespace marlowen {
namespace {

// Keeps the value beside the name, so a cookie with an empty value still shows, as "e=".
std::vector<std::string> Names(const std::vector<Cookie>& cookies) {
  std::vector<std::string> names;
  for (const auto& cookie : cookies) names.push_back(cookie.name + "=" + cookie.value);
  return names;
}

TEST(ResponseCookies, CookieTextAndStoredCookiesFromTheHeaderLines) {
  struct Case {
    std::string headers;
    std::string cookieText;
    std::vector<std::string> stored;
  };
  // The text drops twelve characters, the length of "Set-Cookie: ", and runs to the first ";", so
  // text and stored cookies can differ for one line.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2; HttpOnly\r\n\r\n",
       "a=1;b=2;", {"a=1", "b=2"}},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "", {}},
      // The first twelve characters go whatever they are; no cookie can be named ": v".
      {"HTTP/1.1 200 OK\r\nX-Set-Cookie: v=1; path=/\r\n\r\n", ": v=1;", {}},
      // Without ";" the pair is empty in the text, yet the cookie is still kept.
      {"HTTP/1.1 200 OK\r\nset-cookie: c=3\r\n\r\n", ";", {"c=3"}},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: novalue\r\n\r\n", ";", {}},
      {"Set-Cookie: last=9; path=/", "last=9;", {"last=9"}},
      {"Set-Cookie: e=; path=/\r\n", "e=;", {"e="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    const auto result = ReadResponseCookies(c.headers, "shop.com", "/", false, 1000);
    EXPECT_EQ(result.cookieText, c.cookieText);
    EXPECT_EQ(Names(result.cookies), c.stored);
  }
}

TEST(ResponseCookies, AttributesOfAStoredCookie) {
  const std::int64_t now = 1000;
  const auto parse = [&](const std::string& host, const std::string& data) {
    return ParseCookie("k", data, host, "/a/b?x=/y/z", true, now);
  };

  const auto plain = parse("www.shop.com", "v");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->value, "v");
  EXPECT_EQ(plain->domain, "www.shop.com");
  EXPECT_TRUE(plain->hostOnly);
  // The query goes before the last "/" is sought: "/a/b?x=/y/z" becomes "/a/b", hence "/a".
  // Searching the whole text would give "/a/b?x=/y".
  EXPECT_EQ(plain->path, "/a");
  EXPECT_EQ(plain->expires, 0);
  EXPECT_FALSE(plain->secure || plain->httpOnly);

  const auto full = parse("www.shop.com", " v ; Domain=.Shop.com; Path=/; Secure; HttpOnly");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->value, "v");
  EXPECT_EQ(full->domain, "shop.com");
  EXPECT_FALSE(full->hostOnly);
  EXPECT_EQ(full->path, "/");
  EXPECT_TRUE(full->secure && full->httpOnly);

  struct Expiry {
    std::string data;
    std::int64_t expires;
  };
  // 0 means no expiry, so the epoch itself, like a Max-Age of zero or less, comes out as 1: long
  // past, yet still an expiry. Max-Age wins over Expires, and an unreadable value leaves the
  // cookie without one.
  const Expiry expiries[] = {
      {"v; Max-Age=60", now + 60},
      {"v; Max-Age=0", 1},
      {"v; max-age=-5", 1},
      {"v; Expires=Thu, 01 Jan 2037 00:00:00 GMT", 2114380800},
      {"v; Max-Age=60; Expires=Thu, 01 Jan 2037 00:00:00 GMT", now + 60},
      {"v; Expires=Thu, 01 Jan 1970 00:00:00 GMT", 1},
      {"v; Expires=not a date", 0},
      {"v; Max-Age=soon", 0},
  };
  for (const auto& e : expiries) {
    const auto cookie = parse("www.shop.com", e.data);
    ASSERT_TRUE(cookie) << e.data;
    EXPECT_EQ(cookie->expires, e.expires) << e.data;
  }
}

// What a browser drops: a domain that is not the host's or is a public suffix, Secure over
// a plain connection, a name and value past the size browsers keep, what could not be sent.
TEST(ResponseCookies, CookiesABrowserWouldDrop) {
  struct Case {
    std::string host, name, data;
    bool secureOrigin = false;
  };
  // Name and value count together: "k" with 4096 bytes makes 4097 and is refused, while 4095 below
  // makes exactly 4096 and is kept. "hop.com" ends the host's text, but not at a dot, and an IP
  // address has no parent domains.
  const Case refused[] = {
      {"www.shop.com", "k", "v; domain=other.com"},
      {"www.shop.com", "k", "v; domain=com"},
      {"www.shop.com", "k", "v; domain=hop.com"},
      // A zero byte cut the domain short for the suffix check, so this passed as shop.com.
      {"www.shop.com", "k", std::string("v; domain=shop.com\0.evil", 25)},
      {"www.shop.com", "k", "v; domain=..shop.com"},
      {"www.shop.co.uk", "k", "v; domain=co.uk"},
      {"shop.com.cn", "k", "v; Domain=com.cn"},
      {"a.b.shop.github.io", "k", "v; domain=github.io"},
      {"127.0.0.1", "k", "v; domain=0.0.1"},
      {"www.shop.com", "k", "v; Secure"},
      {"www.shop.com", "k", std::string(4096, 'v'), true},
      {"www.shop.com", "a b", "v"},
      {"www.shop.com", "", "v"},
      {"www.shop.com", "k", "v\tw"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(ParseCookie(c.name, c.data, c.host, "/", c.secureOrigin, 0)) << c.host << ": " << c.name << "=" << c.data;
  }
  const Case kept[] = {
      {"127.0.0.1", "k", "v; domain=127.0.0.1"},
      {"www.shop.co.uk", "k", "v; domain=shop.co.uk"},
      {"shop.com.cn", "k", "v; domain=shop.com.cn"},
      {"www.shop.com", "k", "v; Secure", true},
      {"www.shop.com", "k", std::string(4095, 'v'), true},
  };
  for (const auto& c : kept) {
    EXPECT_TRUE(ParseCookie(c.name, c.data, c.host, "/", c.secureOrigin, 0)) << c.host << ": " << c.name << "=" << c.data;
  }
}

}  // namespace
}  // namespace marlowen
