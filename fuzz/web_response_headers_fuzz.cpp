// Raw answer headers, as any server could send them, through the cookie reading: the
// cookie text and the cookies handed to the store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/response_cookies.h"

namespace {

bool HasControl(const std::string& text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string headers(reinterpret_cast<const char*>(data), size);
  const std::string host = "www.shop.example.com";
  const auto result = marlowen::ReadResponseCookies(headers, host, "/a/b?c=/d", false, 1700000000);

  std::size_t pairs = 0;
  for (const char c : result.cookieText) pairs += c == ';';
  // Every stored cookie came from a cookie line, and each line adds one ";" at least.
  if (result.cookies.size() > pairs) __builtin_trap();
  for (const auto& cookie : result.cookies) {
    if (cookie.name.empty() || HasControl(cookie.name) || HasControl(cookie.value) ||
        HasControl(cookie.path) || cookie.path.empty() || cookie.path[0] != '/') {
      __builtin_trap();
    }
    const bool ownHost = cookie.domain == host;
    const bool parentDomain = host.size() > cookie.domain.size() && host.ends_with("." + cookie.domain);
    if (!ownHost && !parentDomain) __builtin_trap();
    if (cookie.hostOnly && !ownHost) __builtin_trap();
    // Never a public suffix, never Secure over this plain connection.
    if (cookie.domain == "com" || cookie.secure) __builtin_trap();
  }
  return 0;
}
