/*
 * Turns the Set-Cookie lines of raw header text into a cookie text for the caller and Cookie
 * records for the store. ReadResponseCookies walks the text line by line, splits each matching
 * line at its first "=" and hands both halves to ParseCookie, which starts from defaults taken
 * from the request, lets the attributes change them and returns nothing for a cookie it refuses.
 * The caller's text is built before that decision, so a refused cookie still appears there. The
 * current time is passed in and serves only to turn Max-Age into an absolute expiry.
 */
#include "web/response_cookies.h"

#include <charconv>
#include <limits>

#include <curl/curl.h>

#include "text/find_text.h"
#include "web/cookie_jar.h"
#include "text/gbk_chars.h"
#include "text/trim.h"
#include "web/url_helpers.h"

namespace marlowen {

namespace {

// Taken as unsigned so that bytes of 0x80 and above fail the upper bound instead of turning
// negative.
bool IsTokenChar(unsigned char c) {
  static const std::string separators = "()<>@,;:\\\"/[]?={} \t";
  return c > 0x20 && c < 0x7F && separators.find(static_cast<char>(c)) == std::string::npos;
}

// Control characters would break the store's line format and the Cookie header.
bool HasControl(const std::string& text) {
  // Unsigned matters here: as a signed char, 0xD2 would be negative and count as a control
  // character, and every value with double-byte text would be refused.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The directory of the request path, without its final slash: "/a/b?x=/c" gives "/a", while "/a"
// gives "/". The query is cut off first, so a slash inside it cannot be taken for the last one.
std::string DefaultPath(const std::string& requestPath) {
  const std::string path = requestPath.substr(0, requestPath.find_first_of("?#"));
  const auto lastSlash = path.rfind('/');
  if (path.empty() || path[0] != '/' || lastSlash == 0 || lastSlash == std::string::npos) return "/";
  return path.substr(0, lastSlash);
}

std::optional<std::int64_t> ParseMaxAge(const std::string& text) {
  std::int64_t seconds = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The empty test is needed because from_chars then stops at the end of the text as well, which
  // would look like a full read. "12x" and "+5" are refused, since not all of their text is
  // consumed.
  if (text.empty() || result.ptr != text.data() + text.size()) return std::nullopt;
  // The digits are all consumed even when the number does not fit, so a huge Max-Age is clamped to
  // the limit on its side instead of being dropped.
  if (result.ec == std::errc::result_out_of_range) {
    return text[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
  }
  return seconds;
}

}  // namespace

std::optional<Cookie> ParseCookie(const std::string& name, const std::string& data,
                                  const std::string& host, const std::string& requestPath,
                                  bool secureOrigin, std::int64_t now) {
  Cookie cookie;
  cookie.name = std::string(TrimSpacesAndTabs(name));
  if (cookie.name.empty()) return std::nullopt;
  for (const unsigned char c : cookie.name) {
    if (!IsTokenChar(c)) return std::nullopt;
  }
  const auto valueEnd = data.find(';');
  cookie.value = std::string(TrimSpacesAndTabs(data.substr(0, valueEnd)));
  if (HasControl(cookie.value)) return std::nullopt;
  // These stand until an attribute replaces them; without a Domain attribute the cookie stays
  // host-only.
  cookie.domain = host;
  cookie.path = DefaultPath(requestPath);
  cookie.fromPlainHttp = !secureOrigin;

  std::optional<std::int64_t> maxAge;
  std::optional<std::int64_t> expires;
  // `at` rests on the semicolon before the attribute. For "1; Secure; Path=/" it is 1 and `next`
  // is 9, so 7 characters, " Secure", are taken. When an attribute is repeated, the last usable
  // one wins.
  for (std::size_t at = valueEnd; at != std::string::npos;) {
    const auto next = data.find(';', at + 1);
    const std::string attribute = data.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    at = next;
    const auto equals = attribute.find('=');
    const std::string key = GbkAsciiLower(std::string(TrimSpacesAndTabs(attribute.substr(0, equals))));
    const std::string value = equals == std::string::npos ? "" : std::string(TrimSpacesAndTabs(attribute.substr(equals + 1)));
    if (key == "domain") {
      std::string domain = GbkAsciiLower(value);
      if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
      if (domain.empty()) continue;
      // An unacceptable domain refuses the whole cookie, whereas an unusable path, age or date is
      // merely passed over.
      if (!CookieDomainAcceptable(host, domain)) return std::nullopt;
      cookie.domain = domain;
      cookie.hostOnly = false;
    } else if (key == "path") {
      if (!value.empty() && value[0] == '/' && !HasControl(value)) cookie.path = value;
    } else if (key == "max-age") {
      if (const auto seconds = ParseMaxAge(value)) maxAge = seconds;
    } else if (key == "expires") {
      // curl_getdate answers -1 for a date it cannot read.
      const time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) expires = when;
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.httpOnly = true;
    }
  }
  // Browsers drop what a plain connection claims to be Secure, and what is too large.
  if (cookie.secure && !secureOrigin) return std::nullopt;
  if (cookie.name.size() + cookie.value.size() > CookieJar::MaxNameAndValueBytes) return std::nullopt;
  // An expiry at or before the epoch still has to read as "in the past", never as 0.
  if (maxAge) {
    // Comparing with the maximum less `now` keeps the sum from overflowing. With `now` at 1000, a
    // Max-Age of 60 gives 1060 and one of 0 gives 1, because 0 would mean a session cookie.
    cookie.expires = *maxAge <= 0 ? 1
                     : *maxAge > std::numeric_limits<std::int64_t>::max() - now
                         ? std::numeric_limits<std::int64_t>::max()
                         : now + *maxAge;
  } else if (expires) {
    cookie.expires = *expires <= 0 ? 1 : *expires;
  }
  return cookie;
}

ResponseCookies ReadResponseCookies(const std::string& rawHeaders, const std::string& host,
                                    const std::string& requestPath, bool secureOrigin, std::int64_t now) {
  static const std::string marker = "Set-Cookie: ";
  ResponseCookies result;
  if (!ContainsText(rawHeaders, marker, true)) return result;
  for (std::size_t begin = 0; begin < rawHeaders.size();) {
    auto end = rawHeaders.find("\r\n", begin);
    if (end == std::string::npos) end = rawHeaders.size();
    const std::string line = rawHeaders.substr(begin, end - begin);
    // After a last line without CR LF this lands beyond the end, which ends the loop.
    begin = end + 2;
    if (!ContainsText(line, marker, true)) continue;
    // The first twelve characters go whatever they are, so "X-Set-Cookie: " lines count too.
    const std::string rest = line.substr(marker.size());
    result.cookieText += CutBefore(rest, ";") + ";";
    // In "foo; Path=/" the first "=" belongs to the attribute; the name becomes "foo; Path", which
    // ParseCookie refuses for its semicolon and space.
    const auto equals = rest.find('=');
    if (equals == std::string::npos) continue;
    if (auto cookie = ParseCookie(rest.substr(0, equals), rest.substr(equals + 1), host,
                                  requestPath, secureOrigin, now)) {
      AppendBounded(result.cookies, std::move(*cookie));
    }
  }
  KeepNewest(result.cookies);
  return result;
}

}  // namespace marlowen
