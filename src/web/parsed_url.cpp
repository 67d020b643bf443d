#include "web/parsed_url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "text/gbk_chars.h"
#include "web/url_helpers.h"

namespace marlowen {

std::optional<ParsedUrl> ParseUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(handle.get(), which, &text, flags) == CURLUE_OK && text != nullptr) value = text;
    curl_free(text);
    return value;
  };
  ParsedUrl parsed;
  parsed.url = part(CURLUPART_URL);
  parsed.scheme = GbkAsciiLower(part(CURLUPART_SCHEME));
  parsed.host = GbkAsciiLower(part(CURLUPART_HOST));
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::from_chars(port.data(), port.data() + port.size(), parsed.port);
  parsed.pathAndQuery = part(CURLUPART_PATH);
  if (const std::string query = part(CURLUPART_QUERY); !query.empty()) parsed.pathAndQuery += "?" + query;
  return parsed;
}

bool UrlIsOnHost(const std::string& url, const std::string& host) {
  const std::optional<ParsedUrl> address = ParseUrl(url);
  if (!address || host.empty()) return false;
  // The host is read as an address of the same scheme, so that a port it does not name is
  // that scheme's own.
  const std::optional<ParsedUrl> wanted = ParseUrl(address->scheme + "://" + host + "/");
  if (!wanted) return false;
  // A name that ends in a dot is the same name written fully qualified.
  const auto name = [](std::string text) {
    if (text.size() > 1 && text.back() == '.') text.pop_back();
    return text;
  };
  return name(address->host) == name(wanted->host) && address->port == wanted->port;
}

}  // namespace marlowen
