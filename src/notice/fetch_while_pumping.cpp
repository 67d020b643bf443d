#include <memory>
#include <system_error>
#include <thread>

#include "notice/notice.h"
#include "platform/message_pump.h"

namespace marlowen {

namespace {

// Shared between the caller and the fetch thread, so the thread never touches the
// caller's memory once the caller has stopped waiting.
struct PendingFetch {
  Bytes body;
  WaitEvent finished;
};

// The fetch keeps what arrived up to its own deadline; the caller waits this much longer
// so as to take those bytes rather than race them.
constexpr std::chrono::milliseconds kHandOver{250};

}  // namespace

Bytes FetchUrlBytesPumping(const std::string& url, std::chrono::milliseconds deadline) {
  auto pending = std::make_shared<PendingFetch>();
  const auto until = SteadyClock::now() + deadline + kHandOver;
  try {
    std::thread([pending, url, deadline] {
      pending->body = FetchUrlBytes(url, deadline);
      pending->finished.Set();
    }).detach();
  } catch (const std::system_error&) {
    return FetchUrlBytes(url, deadline);  // no thread to be had: the plain, blocking fetch
  }
  if (!WaitDispatching(&pending->finished, until)) return {};
  return std::move(pending->body);
}

}  // namespace marlowen
