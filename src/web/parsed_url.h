#pragma once

// An address taken apart by curl's own URL parser, so that what web/ says of an address is
// what the exchange that requests it would make of it.

#include <optional>
#include <string>

namespace marlowen {

struct ParsedUrl {
  std::string url;           // the whole address as curl writes it back
  std::string scheme;        // lower case
  std::string host;          // ASCII letters in lower case
  int port = 0;              // as written, or the scheme's own
  std::string pathAndQuery;  // "/" at least
};

// Nothing for an address curl cannot parse or one without a scheme of its own.
std::optional<ParsedUrl> ParseUrl(const std::string& url);

}  // namespace marlowen
