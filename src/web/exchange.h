#pragma once

// One exchange with a web server on libcurl: the request, its answer, and who performs it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/message_pump.h"
#include "text/bytes.h"

namespace marlowen {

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

// Whether the exchange takes `url` for an https address: when it holds "https://" anywhere,
// letter case ignored. So a plain-http address whose query carries an https address counts
// as secure too (port 443, Secure cookies sent), as the marketplace exchange always had it.
bool CountsAsSecure(const std::string& url);

// The plain mode: a GET that carries no cookie and keeps none, through no proxy, over
// HTTP/1.0, whose redirects curl follows itself. It runs on the calling thread's handle,
// within the same answer bound and deadline rules as the exchange above.
struct PlainFetch {
  std::string url;
  std::string agent;
  std::vector<std::string> headers;  // whole header lines, without CR LF
  long maxRedirects = 0;
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
};

// The body, whatever the status; empty when nothing arrived, what arrived when the
// transfer broke off, the deadline passed or the bound was reached.
Bytes RunPlainFetch(const PlainFetch& fetch);

}  // namespace marlowen
