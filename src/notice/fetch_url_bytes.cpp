#include "notice/fetch.h"
#include "text/ascii_case.h"
#include "web/exchange.h"

namespace marlowen {

namespace {

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr long kMaxRedirects = 10;

}  // namespace

bool IsWebAddress(const std::string& address) {
  return StartsWithIgnoringAsciiCase(address, "http://") || StartsWithIgnoringAsciiCase(address, "https://");
}

// The plain mode carries no cookie engine: the maker's host and the picture host never see
// the seller's marketplace session.
Bytes FetchUrlBytes(const std::string& url, std::chrono::milliseconds deadline) {
  if (!IsWebAddress(url)) return {};
  return RunPlainFetch({.url = url,
                        .agent = kAgent,
                        // Always from the server, never from a cache on the way.
                        .headers = {"Accept: */*", "Pragma: no-cache", "Cache-Control: no-cache"},
                        .maxRedirects = kMaxRedirects,
                        .deadline = SteadyClock::now() + deadline});
}

}  // namespace marlowen
