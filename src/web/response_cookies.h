#pragma once

// Reading the cookies out of an answer's raw header text: the cookie text handed back to
// the caller and the cookies kept in the process-wide store. Pure functions of their
// arguments, so any header text can be thrown at them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/cookie_store.h"

namespace marlowen {

struct ResponseCookies {
  std::string cookieText;       // "name=value;" per cookie line, in order
  std::vector<Cookie> cookies;  // the lines that make a cookie the store can keep, the newest
                                // as many as a store keeps
};

// `host` and `requestPath` are those the answer came for, `secureOrigin` whether it came
// over TLS; `now` is seconds since the epoch.
ResponseCookies ReadResponseCookies(const std::string& rawHeaders, const std::string& host,
                                    const std::string& requestPath, bool secureOrigin, std::int64_t now);

// One cookie from its name and what followed the "=": the value and its attributes.
// Empty where a browser drops the cookie: a name or value that could not be sent back, a
// domain that is not the host's or is a public suffix, Secure over a plain connection,
// name and value together over the size browsers keep.
std::optional<Cookie> ParseCookie(const std::string& name, const std::string& data,
                                  const std::string& host, const std::string& requestPath,
                                  bool secureOrigin, std::int64_t now);

}  // namespace marlowen
