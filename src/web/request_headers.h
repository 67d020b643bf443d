#pragma once

// The request side of an exchange, worked out from the caller's texts before anything is
// sent: the agent and the completed header text.

#include <cstddef>
#include <string>

namespace marlowen {

extern const char* const DefaultAgent;

// The value of the caller's "User-Agent:" line, or the default agent when there is none.
std::string RequestAgent(const std::string& headers);

// The caller's header lines followed by the defaults they do not override, the Referer
// and the caller's cookie text.
std::string CompleteRequestHeaders(std::string headers, const std::string& url, bool post,
                                   std::size_t postLength, const std::string& cookies);

}  // namespace marlowen
