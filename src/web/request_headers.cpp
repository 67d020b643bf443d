/*
 * Builds the agent string and the header text of a request from what the caller supplied. A
 * default line is added only where a text search, blind to case, does not find the header's name,
 * so the caller's own lines win and stay in front. The agent is worked out separately and never
 * appended to the header text here.
 */
#include "web/request_headers.h"

#include "text/find_text.h"
#include "web/cookie_store.h"
#include "text/trim.h"
#include "web/url_helpers.h"

namespace marlowen {

const char* const DefaultAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

namespace {

// Each default ends in CR LF, so lines can be appended one after another without separators.
const char* const DefaultAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
const char* const DefaultLanguage = "Accept-Language: zh-cn\r\n";
const char* const DefaultContentType = "Content-Type: application/x-www-form-urlencoded\r\n";

}  // namespace

std::string RequestAgent(const std::string& headers) {
  if (!ContainsText(headers, "User-Agent:", true)) return DefaultAgent;
  // The value counts only up to a CR LF; a last line without one yields an empty agent.
  return std::string(TrimLocalSpaces(CutBetween(headers, "User-Agent:", "\r\n")));
}

std::string CompleteRequestHeaders(std::string headers, const std::string& url, bool post,
                                   std::size_t postLength, const std::string& cookies) {
  // Each test looks at the text as it stands after the lines appended before it.
  if (!ContainsText(headers, "Accept", true)) headers += DefaultAccept;
  // Tested before "Referer", which is part of this marker: the other way round the marker would
  // pass for a real Referer line and stay in the text.
  if (ContainsText(headers, "RefererNo", true)) {
    // Only the marker written exactly so is taken out; any spelling of it drops the Referer.
    const int marker = FindText(headers, "RefererNo");
    // FindText counts from 1 and erase from 0, hence the minus one; 9 is the marker's length.
    if (marker != -1) headers.erase(static_cast<std::size_t>(marker - 1), 9);
  } else if (!ContainsText(headers, "Referer", true)) {
    headers += "Referer: " + url + "\r\n";
  }
  if (!ContainsText(headers, "Accept-Language", true)) headers += DefaultLanguage;
  // A POST with an empty body gets neither of these two lines.
  if (post && postLength > 0) {
    if (!ContainsText(headers, "Content-Type", true)) headers += DefaultContentType;
    if (!ContainsText(headers, "Content-Length", true)) {
      headers += "Content-Length: " + std::to_string(postLength) + "\r\n";
    }
  }
  if (!cookies.empty()) headers += "Cookie: " + cookies + "\r\n\r\n";
  return headers;
}

}  // namespace marlowen
