#pragma once

// The blocking request call with its deadline: on a thread with a message pump the
// exchange runs on a thread of its own while the messages keep flowing.

#include <optional>
#include <string>

#include "text/bytes.h"
#include "text/code_page.h"

namespace marlowen {

// WebRequestOptions::method: 1 sends a POST, any other value a GET.
namespace request_method {
inline constexpr int kGet = 0;
inline constexpr int kPost = 1;
}  // namespace request_method

// WebRequestOptions::decode: what the answer's body is turned into; any other value leaves
// it as it came.
namespace answer_decoding {
inline constexpr int kNone = 0;
inline constexpr int kUtf8ToLocal = 1;
inline constexpr int kBig5ToSimplified = 2;
}  // namespace answer_decoding

// The optional parameters after the address, in their order; an empty optional is an
// omitted parameter, so callers write WebRequest(url, {.decode = answer_decoding::kUtf8ToLocal}).
struct WebRequestOptions {
  std::optional<int> method = std::nullopt;            // request_method
  std::optional<std::string> proxy = std::nullopt;
  std::optional<std::string> headers = std::nullopt;
  std::optional<Bytes> postData = std::nullopt;
  // A cookie text sent in place of the stored cookies; empty or blank sends the stored ones.
  std::optional<std::string> cookies = std::nullopt;
  std::optional<int> timeoutSeconds = std::nullopt;    // omitted: 60
  std::string* responseHeaders = nullptr;
  std::optional<int> decode = std::nullopt;            // answer_decoding; omitted: kNone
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

}  // namespace marlowen
