#pragma once

// A set of cookies under a browser's rules: which cookie replaces or removes which, how
// many one site and the whole set may keep, and which cookies go with a request. Not
// safe across threads; the process-wide store guards one.

#include <cstdint>
#include <string>
#include <vector>

#include "web/cookie_store.h"

namespace marlowen {

class CookieJar {
 public:
  // The bounds browsers keep: per site (the registrable domain), in all, and per cookie.
  static constexpr std::size_t MaxPerSite = 180;
  static constexpr std::size_t MaxCookies = 3000;
  static constexpr std::size_t MaxNameAndValueBytes = 4096;

  // Stores the cookie, replacing the one of the same name, domain and path; a cookie whose
  // expiry has passed removes that one instead. False when the cookie is refused: too
  // large, a "__Secure-" or "__Host-" name without what the prefix promises, or set over
  // plain http where it would replace or shadow a Secure cookie.
  bool Set(const Cookie& cookie, std::int64_t now);

  // The Cookie header value for a request to `host` (lower case) and `path` (the query
  // is ignored): "a=1; b=2", longer paths first, then the older cookie first.
  std::string CookieLine(const std::string& host, const std::string& path, bool secure,
                         std::int64_t now) const;

  std::vector<Cookie> All(std::int64_t now) const;
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    Cookie cookie;
    std::string site;
    std::uint64_t created = 0;
  };

  void Evict();

  std::vector<Entry> entries_;
  std::uint64_t nextCreated_ = 0;
};

// The registrable domain of a host ("shop.taobao.com" -> "taobao.com"); the host itself
// when it has none (an address, a public suffix, a single label).
std::string SiteOf(const std::string& host);

// Whether a server at `host` may set a cookie for `domain`: the host itself, or a parent
// domain of it that is not a public suffix, as browsers decide with the Public Suffix List.
bool CookieDomainAcceptable(const std::string& host, const std::string& domain);

std::int64_t SecondsNow();

// Appends to a list of cookies still to be stored and keeps it bounded, letting the oldest
// go as a jar would: the list never holds more than twice the jar's bound, and
// KeepNewest leaves exactly the newest that a jar could keep.
void AppendBounded(std::vector<Cookie>& cookies, Cookie cookie);
void KeepNewest(std::vector<Cookie>& cookies);

}  // namespace marlowen
