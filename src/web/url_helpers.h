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
// Whether the absolute address `url` lies on `host` ("name" or "name:port"), read by the
// URL parser the exchange uses: names compared as DNS compares them (ASCII case, one
// trailing dot), userinfo set aside, and a port that `host` does not name is the scheme's
// own, whether the address writes it out or not.
bool UrlIsOnHost(const std::string& url, const std::string& host);

}  // namespace marlowen
