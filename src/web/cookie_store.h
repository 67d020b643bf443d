#pragma once

// The process-wide cookie store, shared with the browser, under a browser's rules.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace marlowen {

struct Cookie {
  std::string name = {};
  std::string value = {};
  std::string domain = {};  // host name, without a leading dot
  bool hostOnly = true;     // false: also sent to the domain's subdomains
  std::string path = "/";
  bool secure = false;
  bool httpOnly = false;
  std::int64_t expires = 0;  // seconds since the epoch; 0: a session cookie
  // Set by an answer over plain http. Such a cookie never replaces or shadows a Secure one
  // (what the browser hands over it has judged itself).
  bool fromPlainHttp = false;
};

class CookieJar;

// Every exchange without a cookie text of its own sends the cookies kept here, and every
// exchange that completes stores the cookies of its answers here, so requests run as the
// seller who signed in inside the browser. Safe from any thread.
class CookieStore {
 public:
  static CookieStore& Instance();

  // Adds or replaces a cookie that came from outside (the browser). Listeners are not
  // told, so a cookie never echoes back to where it came from.
  void Add(const Cookie& cookie);
  // Every cookie that an answer stored, reported on the exchange's thread.
  int AddListener(std::function<void(const Cookie&)> listener);
  void RemoveListener(int id);
  // What is stored now (for the bridge's first sync and for tests; never logged).
  std::vector<Cookie> All() const;
  void Clear();

  // Called by exchanges: the Cookie header value for a request, and a copy to follow a
  // redirect chain with before its cookies are stored.
  std::string CookieLine(const std::string& host, const std::string& path, bool secure) const;
  CookieJar Copy() const;
  // Called by an exchange that completed: stores its answers' cookies, each already found
  // acceptable for the host that sent it, and tells the listeners of those kept.
  void StoreFromAnswer(const std::vector<Cookie>& cookies);

  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

 private:
  CookieStore();
  ~CookieStore();
  struct Impl;
  Impl* impl_;
};

}  // namespace marlowen
