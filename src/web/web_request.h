#pragma once

// The blocking request call with its deadline: on a thread with a message pump the
// exchange runs on a thread of its own while the messages keep flowing.

#include <optional>
#include <string>

#include "text/bytes.h"

namespace marlowen {

enum class RequestMethod { kGet, kPost };

// What the answer's body is turned into.
enum class AnswerDecoding { kNone, kUtf8ToLocal, kBig5ToSimplified };

// A request with its deadline, for callers that take the answer as a value.
struct WebCall {
  RequestMethod method = RequestMethod::kGet;
  std::string proxy;    // host:port of an HTTP proxy; empty: direct
  std::string headers;  // header lines, each ending in CR LF
  Bytes postData;
  // A cookie text sent in place of the stored cookies; empty or blank sends the stored ones.
  std::string cookies;
  int timeoutSeconds = 60;
  AnswerDecoding decode = AnswerDecoding::kNone;
  bool followRedirects = true;
};

struct WebAnswer {
  // The body, decoded as asked; the time-out text after a time-out, empty for a blank address.
  Bytes body;
  std::string headers;         // the last answer's status line and header lines, each ending CR LF
  std::string cookies;         // "name=value;" per Set-Cookie line of the last answer
  int status = 0;              // the last answer's HTTP status; 0 when none came
  std::string redirectTarget;  // its Location, made absolute against the request's; empty if none
  // The answer arrived whole: false after a time-out, a failed exchange or an answer cut
  // off on the way, whose body holds only what arrived.
  bool complete = false;
  // The exchange ran to its end: neither a blank address nor a time-out stopped it.
  bool exchanged = false;
};

WebAnswer RequestWeb(const std::string& url, const WebCall& call = {});

// The integer parameters of WebRequest: 1 sends a POST, any other value a GET; 1 decodes
// UTF-8 to local text, 2 Big5 to simplified local text, any other value leaves the body.
RequestMethod RequestMethodOf(int method);
AnswerDecoding AnswerDecodingOf(int decode);

// The optional parameters after the address, in their order; an empty optional is an
// omitted parameter, so callers write WebRequest(url, {.decode = 1}).
struct WebRequestOptions {
  std::optional<int> method = std::nullopt;            // RequestMethodOf
  std::optional<std::string> proxy = std::nullopt;
  std::optional<std::string> headers = std::nullopt;
  std::optional<Bytes> postData = std::nullopt;
  // A cookie text sent in place of the stored cookies; empty or blank sends the stored ones.
  std::optional<std::string> cookies = std::nullopt;
  std::optional<int> timeoutSeconds = std::nullopt;    // omitted: 60
  std::string* responseHeaders = nullptr;
  std::optional<int> decode = std::nullopt;            // AnswerDecodingOf; omitted: none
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

// RequestWeb with its answer handed out through the pointers: the headers and cookies only
// when the exchange ran, the rest always (reset first).
Bytes WebRequest(const std::string& url, const WebRequestOptions& options = {});

}  // namespace marlowen
