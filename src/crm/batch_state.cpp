#include "crm/batch_state.h"

#include <chrono>
#include <climits>
#include <system_error>

#include "crm/endpoints.h"
#include "crm/run_commands.h"

namespace marlowen {

std::shared_ptr<BatchState> NewBatchState() { return std::make_shared<BatchState>(); }

RowClaim ReadRowClaim(MainWindowControls& controls) {
  return {controls.loginName.Text(), SelectedTag(controls.tagBox)};
}

bool StartCountedThread(const std::shared_ptr<BatchState>& batch, std::function<void()> body,
                        std::thread::id* threadId) {
  try {
    std::thread thread([batch, body = std::move(body)]() mutable {
      body();
      // Whatever the body captured goes before the count drops, so a waiter that then
      // tears down the controls finds nothing of this thread still using them.
      body = nullptr;
      {
        std::lock_guard lock(batch->lock);
        --batch->runningThreads;
      }
      batch->threadsEnded.notify_all();
    });
    if (threadId != nullptr) *threadId = thread.get_id();
    thread.detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++batch->runningThreads;
  return true;
}

bool WaitForRunThreads(const CrmContext& context, std::int64_t timeoutMicroseconds) {
  BatchState& batch = *context.batch;
  std::unique_lock lock(batch.lock);
  return batch.threadsEnded.wait_for(lock, std::chrono::microseconds(timeoutMicroseconds),
                                     [&batch] { return batch.runningThreads == 0; });
}

std::optional<EndedRun> FindEndedRun(BatchState& batch, std::uint64_t id) {
  std::lock_guard lock(batch.lock);
  for (const EndedRun& ended : batch.ended) {
    if (ended.id == id) return ended;
  }
  return std::nullopt;
}

int ReadThreadCount(const std::string& text) {
  // Fold the full-width digits (A3 B0 to A3 B9 in the local code page) character by
  // character, so that a trail byte is never taken for the start of one.
  std::string folded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) {
      const auto trail = static_cast<unsigned char>(text[i + 1]);
      if (byte == 0xA3 && trail >= 0xB0 && trail <= 0xB9) {
        folded += static_cast<char>('0' + (trail - 0xB0));
      } else {
        folded += text.substr(i, 2);
      }
      ++i;
    } else {
      folded += text[i];
    }
  }
  std::size_t at = folded.find_first_not_of(" \t\r\n\v\f");
  if (at == std::string::npos) return 0;
  bool negative = false;
  if (folded[at] == '+' || folded[at] == '-') negative = folded[at++] == '-';
  long long value = 0;
  for (; at < folded.size() && folded[at] >= '0' && folded[at] <= '9'; ++at) {
    value = value * 10 + (folded[at] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace marlowen
