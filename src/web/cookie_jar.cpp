#include "web/cookie_jar.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <libpsl.h>

#include "text/gbk_chars.h"

namespace marlowen {

namespace {

// The newer of the list built into libpsl and Debian's publicsuffix package.
const psl_ctx_t* SuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  const std::string bare = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

bool DomainMatches(const Cookie& cookie, const std::string& host) {
  if (host == cookie.domain) return true;
  if (cookie.hostOnly || IsAddress(host)) return false;
  return host.size() > cookie.domain.size() && host.ends_with(cookie.domain) &&
         host[host.size() - cookie.domain.size() - 1] == '.';
}

bool PathMatches(const std::string& cookiePath, const std::string& requestPath) {
  const std::string path = requestPath.substr(0, requestPath.find_first_of("?#"));
  if (!path.starts_with(cookiePath)) return false;
  return path.size() == cookiePath.size() || cookiePath.ends_with('/') || path[cookiePath.size()] == '/';
}

bool Expired(const Cookie& cookie, std::int64_t now) { return cookie.expires != 0 && cookie.expires <= now; }

bool SameCookie(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// `inner` is `outer` or one of its subdomains.
bool DomainWithin(const std::string& inner, const std::string& outer) {
  return inner == outer ||
         (inner.size() > outer.size() && inner.ends_with(outer) && inner[inner.size() - outer.size() - 1] == '.');
}

// A name that begins "__Secure-" promises a Secure cookie set over TLS; "__Host-" promises
// that as well, and that the cookie is the host's own, for all of it: no Domain, Path "/".
// Browsers compare the prefixes without regard to case.
bool KeepsItsPrefix(const Cookie& cookie) {
  const std::string lower = GbkAsciiLower(cookie.name.substr(0, 9));
  const bool overTls = cookie.secure && !cookie.fromPlainHttp;
  if (lower.starts_with("__secure-")) return overTls;
  if (lower.starts_with("__host-")) return overTls && cookie.hostOnly && cookie.path == "/";
  return true;
}

// What a plain-http answer sets must neither replace a Secure cookie nor be sent in its
// place: it is refused while a Secure cookie of its name lives whose domain lies within the
// new one's or around it, and under whose path the new one's path falls.
bool ShadowsSecure(const Cookie& cookie, const Cookie& stored, std::int64_t now) {
  return stored.secure && !Expired(stored, now) && stored.name == cookie.name &&
         (DomainWithin(stored.domain, cookie.domain) || DomainWithin(cookie.domain, stored.domain)) &&
         PathMatches(stored.path, cookie.path);
}

}  // namespace

std::int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string SiteOf(const std::string& host) {
  const psl_ctx_t* list = SuffixList();
  if (list == nullptr || IsAddress(host)) return host;
  const char* site = psl_registrable_domain(list, host.c_str());
  return site != nullptr ? std::string(site) : host;
}

bool CookieDomainAcceptable(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  // libpsl reads C strings: a zero byte would let it judge only the part before it.
  if (host.find('\0') != std::string::npos || domain.find('\0') != std::string::npos) return false;
  // Nor can it tell an empty label from a dot that separates: "..shop.com" is no domain.
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) {
    return false;
  }
  const psl_ctx_t* list = SuffixList();
  // Without a list no parent domain can be told from a public suffix: refuse them all.
  return list != nullptr && psl_is_cookie_domain_acceptable(list, host.c_str(), domain.c_str()) != 0;
}

void AppendBounded(std::vector<Cookie>& cookies, Cookie cookie) {
  cookies.push_back(std::move(cookie));
  if (cookies.size() > 2 * CookieJar::MaxCookies) KeepNewest(cookies);
}

void KeepNewest(std::vector<Cookie>& cookies) {
  if (cookies.size() > CookieJar::MaxCookies) cookies.erase(cookies.begin(), cookies.end() - CookieJar::MaxCookies);
}

bool CookieJar::Set(const Cookie& cookie, std::int64_t now) {
  if (cookie.name.size() + cookie.value.size() > MaxNameAndValueBytes || !KeepsItsPrefix(cookie)) return false;
  if (cookie.fromPlainHttp && std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return ShadowsSecure(cookie, entry.cookie, now);
      })) {
    return false;
  }
  const auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& entry) { return SameCookie(entry.cookie, cookie); });
  if (Expired(cookie, now)) {
    if (same != entries_.end()) entries_.erase(same);
    return true;
  }
  if (same != entries_.end()) {
    // A replaced cookie keeps its age, as the order of the Cookie line depends on it.
    same->cookie = cookie;
    return true;
  }
  entries_.push_back({cookie, SiteOf(cookie.domain), nextCreated_++});
  Evict();
  return true;
}

// Over a bound, the expired cookies go first, then the oldest of the site or of the jar.
void CookieJar::Evict() {
  const std::string& site = entries_.back().site;
  const auto ofSite = [&](const Entry& entry) { return entry.site == site; };
  if (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), ofSite)) <= MaxPerSite &&
      entries_.size() <= MaxCookies) {
    return;
  }
  const std::int64_t now = SecondsNow();
  std::erase_if(entries_, [&](const Entry& entry) { return Expired(entry.cookie, now); });
  // Entries stay in the order they were made, so the first match is the oldest.
  while (static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), ofSite)) > MaxPerSite) {
    entries_.erase(std::find_if(entries_.begin(), entries_.end(), ofSite));
  }
  if (entries_.size() > MaxCookies) entries_.erase(entries_.begin(), entries_.end() - MaxCookies);
}

std::string CookieJar::CookieLine(const std::string& host, const std::string& path, bool secure,
                                  std::int64_t now) const {
  std::vector<const Entry*> sent;
  for (const Entry& entry : entries_) {
    const Cookie& cookie = entry.cookie;
    if (Expired(cookie, now) || (cookie.secure && !secure)) continue;
    if (DomainMatches(cookie, host) && PathMatches(cookie.path, path)) sent.push_back(&entry);
  }
  std::stable_sort(sent.begin(), sent.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) return a->cookie.path.size() > b->cookie.path.size();
    return a->created < b->created;
  });
  std::string line;
  for (const Entry* entry : sent) {
    if (!line.empty()) line += "; ";
    line += entry->cookie.name + "=" + entry->cookie.value;
  }
  return line;
}

std::vector<Cookie> CookieJar::All(std::int64_t now) const {
  std::vector<Cookie> cookies;
  for (const Entry& entry : entries_) {
    if (!Expired(entry.cookie, now)) cookies.push_back(entry.cookie);
  }
  return cookies;
}

}  // namespace marlowen
