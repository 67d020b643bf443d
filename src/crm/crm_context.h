#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crm/run_pauses.h"
#include "crm/run_settings.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/settings.h"

namespace marlowen {

// The shared record of the runs (crm/batch_state.h).
struct BatchState;
std::shared_ptr<BatchState> NewBatchState();

// What the commands and the run's threads work with. The application keeps one for the
// life of the process; the run's threads refer to it.
struct CrmContext {
  Settings settings;
  MainWindowControls* controls = nullptr;
  BrowserControl* hiddenBrowser = nullptr;  // null where there is no window
  RunPauses pauses;
  // Deadline of every marketplace request, in seconds. The product leaves it unset, which is
  // the request call's own 60 s; tests shorten it so that answers that never come end soon.
  std::optional<int> requestTimeoutSeconds;
  std::function<void()> afterTagFetch;      // the notice pop-up step; may be empty
  // "跳过已完成的买家": one flag for each Wangwang ID (local text), whether the run's record
  // shows that buyer added and tagged under the tag ID for the shop (ShopOf the login
  // name). Set while the seller has the choice on; empty, every run works its rows as the
  // run commands say (crm/run_commands.h). A dispatcher calls it off the batch lock with a
  // few thousand IDs at a time.
  std::function<std::vector<bool>(const std::string& shop, const std::string& tagId,
                                  const std::vector<std::string>& wangwangIds)>
      knownDone;
  // The shop's settings (ShopOf the login name in the window), read by the dispatchers at
  // every pass off the batch lock. Empty: no caps, no resume, and skipping as `knownDone`
  // alone says.
  std::function<RunSettings(const std::string& shop)> runSettings;
  // The wall clock the caps go by, seconds since the epoch; empty: the system's.
  std::function<std::int64_t()> clock;
  // The record's side of the caps: told of every member add as it happens (when it was
  // sent), and asked how many adds of a shop between two moments earlier starts of the
  // program made. Either may be empty: the caps then count this start's adds alone.
  std::function<void(const std::string& shop, std::int64_t at)> memberAdded;
  std::function<std::int64_t(const std::string& shop, std::int64_t from, std::int64_t to)> earlierAdds;
  // "标签满后换下一个标签": whether a run that begins now for `shop` (ShopOf the login name)
  // moves on from a tag that meets the full-tag rule to the next tag of the tag box that is
  // not known as full, and puts the rows that tag refused into it (their tag step alone).
  // Empty, or false: a full tag stops its worker as it always has.
  std::function<bool(const std::string& shop)> nextTagWhenFull;
  // The record's full tags: the IDs of the tags known as full for a shop, and telling it of
  // a tag that a run found full. Either may be empty (no record). Called off the batch lock.
  std::function<std::vector<std::string>(const std::string& shop)> knownFullTags;
  std::function<void(const std::string& shop, const TagChoice& tag)> tagFoundFull;
  // The one batch record of the process. The run's threads each hold a copy of the
  // context, so the record outlives the last of them.
  std::shared_ptr<BatchState> batch = NewBatchState();
};

}  // namespace marlowen
