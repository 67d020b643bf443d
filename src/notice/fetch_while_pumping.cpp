#include <memory>

#include "notice/fetch.h"
#include "platform/run_while_pumping.h"

namespace marlowen {

namespace {

// The fetch keeps what arrived up to its own deadline; the caller waits this much longer
// so as to take those bytes rather than race them.
constexpr std::chrono::milliseconds kHandOver{250};

}  // namespace

Bytes FetchUrlBytesPumping(const std::string& url, std::chrono::milliseconds deadline) {
  auto body = std::make_shared<Bytes>();
  const auto until = SteadyClock::now() + deadline + kHandOver;
  switch (RunWhilePumping([body, url, deadline](const auto&) { *body = FetchUrlBytes(url, deadline); }, until)) {
    case PumpedWork::kDone: return std::move(*body);
    case PumpedWork::kLate: return {};
    case PumpedWork::kNoThread: break;
  }
  return FetchUrlBytes(url, deadline);  // no thread to be had: the plain, blocking fetch
}

}  // namespace marlowen
