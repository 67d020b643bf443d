#pragma once

// The plain fetch that reads the maker's notice page and the status picture.

#include <chrono>
#include <string>

#include "text/bytes.h"

namespace marlowen {

// A fetch that never finishes would keep the hidden main window hidden for good, so every
// fetch ends after this long at the latest, with what had arrived by then.
inline constexpr std::chrono::milliseconds kFetchDeadline{15000};

// GETs an http or https address on one handle kept for the process and returns the body,
// whatever the status. Blocks the calling thread without dispatching its messages. A
// failure before the body gives empty bytes; a failure while reading gives what arrived.
Bytes FetchUrlBytes(const std::string& url, std::chrono::milliseconds deadline = kFetchDeadline);

// The same fetch on a thread of its own while the calling thread's messages keep flowing,
// as a web request waits, so a window that fetches keeps answering the seller. Ends by
// the same deadline; what had not arrived by then is not waited for.
Bytes FetchUrlBytesPumping(const std::string& url, std::chrono::milliseconds deadline = kFetchDeadline);

// True when the address begins with "http://" or "https://", letter case ignored.
bool IsWebAddress(const std::string& address);

}  // namespace marlowen
