#pragma once

// Web access: the blocking request call with its deadline, the exchange on libcurl, the
// process-wide cookie store shared with the browser, URL and header helpers, and the
// delay that keeps the calling thread's messages flowing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_pump.h"
#include "text/text.h"

namespace marlowen {

// --- URL, header and cookie helpers ---------------------------------------------------
std::string UrlHost(const std::string& url);
std::string UrlPath(const std::string& url);
int UrlPort(const std::string& url);
std::string CutBetween(const std::string& text, const std::string& leftMarker,
                       const std::string& rightMarker);
std::string CutBefore(const std::string& text, const std::string& separator);
std::string Big5ToSimplified(const std::string& big5);
// Whether the absolute address `url` lies on `host` ("name" or "name:port"), read by the
// URL parser the exchange uses: names compared as DNS compares them (ASCII case, one
// trailing dot), userinfo set aside, and a port that `host` does not name is the scheme's
// own, whether the address writes it out or not.
bool UrlIsOnHost(const std::string& url, const std::string& host);

// --- the exchange ---------------------------------------------------------------------
// The most an answer may bring, header lines and body together; beyond it the answer is
// cut and taken as not complete. Ten times the largest page the marketplace serves, and
// small enough that every worker of a run can hold one.
inline constexpr std::size_t MaxAnswerBytes = std::size_t{64} << 20;

// One request and its answer, handed to whoever performs it.
struct WebExchange {
  // request side
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  std::string proxy;           // host:port of an HTTP proxy; empty: direct
  std::string headers;         // the caller's header lines, each ending in CR LF
  Bytes postData;
  std::string cookies;         // when not empty: sent instead of the stored cookies
  bool followRedirects = true;
  // The exchange gives up at this moment, wherever it is.
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
  // response side, empty until the exchange fills it
  Bytes body;
  std::string responseCookies;  // "name=value;" per Set-Cookie line, in order
  std::string rawHeaders;       // status line, header lines, empty line; each ending CR LF
  int status = 0;               // the last answer's HTTP status; 0 when none came
  std::string redirectTarget;   // the last answer's Location, made absolute; empty if none
  bool complete = false;        // the answer arrived whole, not cut off or reset
  bool timedOut = false;        // the deadline passed before the answer was whole
};

// Performs the exchange and fills the response side. When `abandon` becomes true the
// transfer stops soon and what it produced no longer matters. `answered`, when given, runs
// once as soon as the response side is final, before the connection is closed, so that
// whoever waits for the answer can go on meanwhile; the exchange no longer touches
// `exchange` after it.
void RunWebExchange(WebExchange& exchange, const std::atomic<bool>* abandon = nullptr,
                    const std::function<void()>& answered = nullptr);

// --- the request call -----------------------------------------------------------------
// The optional parameters after the address, in their order; an empty optional is an
// omitted parameter, so callers write WebRequest(url, {.cookies = "", .decode = 1}).
struct WebRequestOptions {
  std::optional<int> method = std::nullopt;            // 1 sends a POST, anything else a GET
  std::optional<std::string> proxy = std::nullopt;
  std::optional<std::string> headers = std::nullopt;
  std::optional<Bytes> postData = std::nullopt;
  std::optional<std::string> cookies = std::nullopt;
  std::optional<int> timeoutSeconds = std::nullopt;    // omitted: 60
  std::string* responseHeaders = nullptr;
  std::optional<int> decode = std::nullopt;            // 1: UTF-8 to local, 2: Big5 to simplified local
  std::string* responseCookies = nullptr;
  std::optional<bool> followRedirects = std::nullopt;  // omitted: true
  // Set to whether an answer arrived whole: false after a time-out, a failed exchange or an
  // answer cut off on the way, whose body holds only what arrived.
  bool* complete = nullptr;
  // Set to the answer's HTTP status (0 when none came) and to the address its Location
  // line names, made absolute against the request's (empty when it names none).
  int* status = nullptr;
  std::string* redirectTarget = nullptr;
};

// The text returned when the deadline passes, in the local code page.
extern const char* const TimeoutMessage;

Bytes WebRequest(const std::string& url, const WebRequestOptions& options = {});

// Pauses the calling thread for `microseconds` while dispatching its messages; 0 or less
// returns at once.
void PumpingDelay(std::int64_t microseconds);

// --- the process-wide cookie store ------------------------------------------------------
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
