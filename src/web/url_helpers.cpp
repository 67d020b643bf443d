/*
 * Cuts hosts, paths, ports and marked passages out of texts by plain searching, without checking
 * that an address is well formed. Positions from FindText count from 1, with -1 for no match, so
 * each use as a string offset subtracts one. UrlPath relies on UrlHost to find where the authority
 * begins.
 */
#include "web/url_helpers.h"

#include <charconv>

#include "text/find_text.h"
#include "text/gbk_chars.h"

namespace marlowen {

namespace {

// One left-to-right pass; what the removal joins together is not looked at again.
std::string RemoveAll(const std::string& text, const std::string& needle) {
  std::string out;
  int from = 1;
  for (;;) {
    const int at = FindText(text, needle, from);
    if (at == -1) break;
    // With `from` at 1 and a match at 4, this copies the 3 characters before the match.
    out.append(text, from - 1, at - from);
    from = at + static_cast<int>(needle.size());
  }
  out.append(text, from - 1);
  return out;
}

// Without the separator the whole text comes back, unlike CutBefore, which then returns an empty
// one.
std::string BeforeFirst(const std::string& text, const std::string& separator) {
  const int at = FindText(text, separator);
  return at == -1 ? text : text.substr(0, at - 1);
}

std::string ReplaceQuotePlaceholder(const std::string& marker) {
  static const std::string placeholder = "#\xD2\xFD\xBA\xC5";  // "#引号" in the local code page
  std::string out;
  int from = 1;
  for (;;) {
    const int at = FindText(marker, placeholder, from);
    if (at == -1) break;
    out.append(marker, from - 1, at - from);
    out.push_back('"');
    from = at + static_cast<int>(placeholder.size());
  }
  out.append(marker, from - 1);
  return out;
}

}  // namespace

std::string UrlHost(const std::string& url) {
  // The scheme has to go first, or its own colon and slashes would end the host.
  std::string rest = RemoveAll(RemoveAll(url, "https://"), "http://");
  rest = BeforeFirst(rest, "/");
  rest = BeforeFirst(rest, ":");
  return GbkAsciiLower(rest);
}

std::string UrlPath(const std::string& url) {
  const int hostAt = FindText(url, UrlHost(url), 1, true);
  const int slash = FindText(url, "/", hostAt);
  return slash == -1 ? "/" : url.substr(slash - 1);
}

int UrlPort(const std::string& url) {
  std::string authority;
  if (url.size() >= 7 && FindText(url.substr(0, 7), "http://", 1, true) == 1) {
    const int slash = FindText(url, "/", 8);
    authority = slash == -1 ? url.substr(7) : url.substr(7, slash - 8);
  } else {
    authority = BeforeFirst(url, "/");
  }
  const int colon = FindText(authority, ":");
  const std::string portText = colon == -1 ? "80" : authority.substr(colon);
  // Checking the first character also rejects a minus sign, which from_chars would accept. Reading
  // stops at the first non-digit, so "81x" gives 81.
  if (portText.empty() || portText[0] < '0' || portText[0] > '9') return 0;
  int port = 0;
  const auto result = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // A number too large for an int is no port at all.
  return result.ec == std::errc() ? port : 0;
}

std::string CutBetween(const std::string& text, const std::string& leftMarker,
                       const std::string& rightMarker) {
  const std::string left = ReplaceQuotePlaceholder(leftMarker);
  const std::string right = ReplaceQuotePlaceholder(rightMarker);
  const int leftAt = FindText(text, left, 1, true);
  if (leftAt == -1) return {};
  // The right marker is sought only behind the left one; if either is missing the result is empty.
  const std::string rest = text.substr(leftAt - 1 + left.size());
  const int rightAt = FindText(rest, right, 1, true);
  if (rightAt == -1) return {};
  return rest.substr(0, rightAt - 1);
}

std::string CutBefore(const std::string& text, const std::string& separator) {
  const int at = FindText(text, separator);
  return at == -1 ? std::string() : text.substr(0, at - 1);
}

}  // namespace marlowen
