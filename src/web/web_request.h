#pragma once

// The blocking request call with its deadline: on a thread with a message pump the
// exchange runs on a thread of its own while the messages keep flowing.

#include <optional>
#include <string>

#include "text/text.h"

namespace marlowen {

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
};

// The text returned when the deadline passes, in the local code page.
extern const char* const TimeoutMessage;

Bytes WebRequest(const std::string& url, const WebRequestOptions& options = {});

}  // namespace marlowen
