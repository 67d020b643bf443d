// The menu commands that prepare and start runs; all run on the window thread.

#include "crm/batch_state.h"
#include "crm/crm_context.h"
#include "crm/run_commands.h"
#include "crm/crm_texts.h"
#include "crm/endpoints.h"
#include "platform/message_pump.h"
#include "platform/run_while_pumping.h"
#include "text/regex_object.h"
#include "web/pumping_delay.h"
#include "web/web_request.h"

namespace marlowen {

namespace {

// The tag list's entries: the grouping ID, a colon, the name up to the next "|".
constexpr const char* kTagPattern = "(\\d+):(.*?)\\|";

// What `read` finds on the member-list page. A shop with many members has a page of
// megabytes: it is requested, turned into local text and read on a thread of its own, and
// only what was found comes back to the window.
template <typename Found>
Found ReadMemberList(const CrmContext& context, Found (*read)(const std::string& page)) {
  auto found = std::make_shared<Found>();
  RunOffThisThread([context, read, found] {
    const WebCall call{.decode = AnswerDecoding::kUtf8ToLocal};
    *found = read(BytesToText(RequestFromMarketplace(context, MemberListAddress(context.settings), call)));
  });
  return std::move(*found);
}

std::string TokenOf(const std::string& page) {
  std::string token = CrmTokenOnPage(page);
  return IsTokenShaped(token) ? token : std::string();
}

// The page's tags in its order.
std::vector<TagChoice> TagsOf(const std::string& page) {
  RegexObject regex;
  regex.Create(kTagPattern, TagListOnPage(page) + "|");
  std::vector<TagChoice> tags;
  const int count = regex.MatchCount();
  for (int match = 1; match <= count; ++match) {
    tags.push_back({regex.SubMatchText(match, 2), regex.SubMatchText(match, 1)});
  }
  return tags;
}

// Whether a command over `rows` joins the run going on; call with the lock held.
bool Joins(const BatchState& batch, RunRows rows) {
  return batch.run && batch.run->end == RunEnd::kNone && !batch.run->ClaimsNoMore() &&
         (rows == RunRows::kAll || (batch.run->heldSlots == 0 && batch.run->rows == rows));
}

// Starts a dispatcher over `rows`; call with the lock held. A dispatcher started while a
// run goes on joins that run; one started while a stopped run winds down begins its own
// afterwards. With `announce`, the dispatcher says "成功获取权限" itself before it begins.
void StartDispatcherLocked(const CrmContext& context, RunRows rows, bool announce) {
  BatchState& batch = *context.batch;
  std::shared_ptr<Run> run;
  std::uint64_t after = 0;
  if (batch.run && batch.run->end == RunEnd::kNone && !batch.run->ClaimsNoMore()) {
    if (Joins(batch, rows)) {
      run = batch.run;
      ++run->dispatchers;
    } else if (batch.run->heldSlots > 0) {
      // The seller answers a full tag with another tag and "继续添加" or "重试失败": the
      // held run ends, giving its slots back, and this command's run follows it.
      batch.run->stopRequested = true;
      batch.run->replaced = true;
    } else {
      // "重试失败" during a "继续添加" run, say: joining would work the other run's rows
      // and never this command's, and still end in "处理完毕". Its own run follows.
      after = batch.run->id;
    }
  }
  const int stops = batch.stops;
  if (!StartCountedThread(
          context.batch,
          [context, run, rows, stops, after, announce] { DispatchWorkers(context, run, rows, stops, after, announce); },
          &batch.dispatcherThread) &&
      run) {
    --run->dispatchers;
  }
}

// A command that follows the run going on, or one whose boxes are still up, leaves
// "成功获取权限" to its dispatcher, which shows it after that run's boxes: shown now, it
// would lie under the earlier run's "处理完毕". True when the dispatcher is started so.
bool StartFollowingDispatcher(const CrmContext& context, RunRows rows) {
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  if (!batch.run || Joins(batch, rows)) return false;
  if (batch.run->end != RunEnd::kNone && batch.run->dispatchers == 0) return false;
  StartDispatcherLocked(context, rows, true);
  return true;
}

void StartDispatcher(const CrmContext& context, RunRows rows) {
  std::lock_guard lock(context.batch->lock);
  StartDispatcherLocked(context, rows, false);
}

// The token step the run commands share, then a dispatcher over `rows`.
void StartRunOver(const CrmContext& context, RunRows rows) {
  if (context.controls == nullptr) return;
  // Without a tag every member-group request would be refused, and the refusals would
  // read as a full tag.
  if (SelectedTag(context.controls->tagBox).id.empty()) {
    ShowInfoMessage(Texts().noTagChosen);
    return;
  }
  BatchState& batch = *context.batch;
  // From here on the list is the run's, though no thread of it runs yet: the seller's
  // "清空名单" during the token step would leave the run an empty list.
  struct Starting {
    BatchState& batch;
    explicit Starting(BatchState& b) : batch(b) {
      std::lock_guard lock(batch.lock);
      ++batch.startingRuns;
    }
    ~Starting() {
      std::lock_guard lock(batch.lock);
      --batch.startingRuns;
    }
  } starting(batch);
  // The hidden browser visits a trade card as the seller; what it finds is not used.
  const std::string cardAddress = ReferenceTradeCardAddress(context.settings, context.controls->loginName.Text());
  if (context.hiddenBrowser != nullptr) {
    context.hiddenBrowser->SetSilent(true);
    context.hiddenBrowser->Navigate(cardAddress);
  }
  const std::string token = ReadMemberList(context, TokenOf);
  {
    std::lock_guard lock(batch.lock);
    batch.crmToken = token;
  }
  PumpingDelay(context.pauses.afterTokenFetch);
  bool haveToken = false;
  {
    std::lock_guard lock(batch.lock);
    haveToken = !batch.crmToken.empty();
  }
  if (!haveToken) {
    ShowInfoMessage(Texts().tokenMissing);
    return;
  }
  if (StartFollowingDispatcher(context, rows)) return;
  ShowInfoMessage(Texts().tokenObtained);
  StartDispatcher(context, rows);
}

}  // namespace

void FetchTagList(const CrmContext& context) {
  if (context.controls == nullptr) return;
  const std::vector<TagChoice> tags = ReadMemberList(context, TagsOf);
  ComboControl& tagBox = context.controls->tagBox;
  // New entries go in front of the ones already there, in the page's order.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    tagBox.InsertItem(static_cast<int>(i), TagItemText(tags[i]), tags[i]);
    ProcessPendingMessages();
  }
  if (context.knownFullTags) {
    for (const std::string& id : context.knownFullTags(ShopOf(context.controls->loginName.Text()))) {
      tagBox.MarkFull(id, true);
    }
  }
  if (context.afterTagFetch) context.afterTagFetch();
}

void StartRun(const CrmContext& context) { StartRunOver(context, RunRows::kAll); }
void ContinueRun(const CrmContext& context) { StartRunOver(context, RunRows::kUnfinished); }
void RetryFailedRows(const CrmContext& context) { StartRunOver(context, RunRows::kFailed); }

}  // namespace marlowen
