#pragma once

// Pieces of addresses and texts, as the requests and their answers need them.

#include <string>

namespace marlowen {

std::string UrlHost(const std::string& url);
std::string UrlPath(const std::string& url);
int UrlPort(const std::string& url);
std::string CutBetween(const std::string& text, const std::string& leftMarker,
                       const std::string& rightMarker);
std::string CutBefore(const std::string& text, const std::string& separator);

}  // namespace marlowen
