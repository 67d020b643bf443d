// One buyer row: trade card, member update, member group, and what the seller sees of it.

#include <algorithm>

#include "crm/batch_state.h"
#include "crm/crm_texts.h"
#include "crm/endpoints.h"
#include "web/pumping_delay.h"
#include "web/web_request.h"

namespace marlowen {

namespace {

std::string CurrentToken(BatchState& batch) {
  std::lock_guard lock(batch.lock);
  return batch.crmToken;
}

// Four "标签失败" in a row, this one included: the tag is taken to be full. Rows still in
// progress, and rows before the first, read as empty and so prevent it.
bool TagLooksFull(const ListControl& list, int row) {
  for (int r = row; r > row - 4; --r) {
    if (list.CellText(r, BuyerCell::kTagStatus) != Texts().tagFailed) return false;
  }
  return true;
}

// The same rule over the rows of a run that works only some rows: this row's tag step failed,
// and so did those of the three rows claimed just before it in this run (a row still in
// progress counts as no failure).
bool TagLooksFullInRun(BatchState& batch, Run& run, int row) {
  std::lock_guard lock(batch.lock);
  const auto at = std::lower_bound(run.claimedRows.begin(), run.claimedRows.end(), row);
  if (at == run.claimedRows.end() || *at != row) return false;
  const auto index = static_cast<std::size_t>(at - run.claimedRows.begin());
  run.tagFailedInRun[index] = true;
  if (index < 3) return false;
  for (std::size_t i = index - 3; i < index; ++i) {
    if (!run.tagFailedInRun[i]) return false;
  }
  return true;
}

enum class RowEnd { kDone, kTagFull, kSignedOut };

// The three exchanges of one row and what the seller sees of them. A lapsed session ends
// the row at once: the cells of a step that never reached the marketplace stay empty, so
// that "继续添加" or "重试失败" picks the row up after a new sign-in.
RowEnd WorkRow(const CrmContext& context, Run& run, int row) {
  BatchState& batch = *context.batch;
  MainWindowControls& controls = *context.controls;
  ListControl& list = controls.超级列表框1;
  const CrmTexts& texts = Texts();

  controls.进度条1.SetMaximum(list.RowCount());
  const std::string wangwangId = list.CellText(row, BuyerCell::kWangwangId);
  const auto writeOutcome = [&](RowStep step, const std::string& text, const TagChoice& tag = {}) {
    list.WriteOutcome(RowOutcome{run.id, row, step, text, tag});
  };

  std::string cookies;  // asked for, never read
  WebRequestOptions cardOptions;
  cardOptions.responseCookies = &cookies;
  const MarketplaceAnswer card = AskDuringRun(
      context, BuyerTradeCardAddress(context.settings, controls.编辑框1.Text(), wangwangId), cardOptions);
  if (card.signInPage) return RowEnd::kSignedOut;
  // Part of a card may hold part of an ID, which is another buyer's.
  const std::string buyerId = card.complete ? CutBuyerId(BytesToText(card.body)) : std::string();

  // The token is copied under the lock and the address built outside it: encoding may
  // process messages.
  WebRequestOptions updateOptions;
  updateOptions.method = 0;
  const MarketplaceAnswer update = AskDuringRun(
      context, MemberUpdateAddress(context.settings, buyerId, CurrentToken(batch), wangwangId), updateOptions);
  switch (ClassifyMemberUpdate(update)) {
    case MemberUpdateOutcome::kSignedOut:
      return RowEnd::kSignedOut;
    case MemberUpdateOutcome::kWrongParameters:
      controls.透明标签3.SetText(texts.wrongParametersStatus);
      PumpingDelay(context.pauses.parameterBackOff);
      break;
    case MemberUpdateOutcome::kRestricted:
      controls.透明标签3.SetText(texts.restrictedStatus);
      PumpingDelay(context.pauses.restrictedBackOff);
      break;
    case MemberUpdateOutcome::kFailed:
      writeOutcome(RowStep::kMemberUpdate, texts.addFailed);
      break;
    case MemberUpdateOutcome::kAdded: {
      writeOutcome(RowStep::kMemberUpdate, texts.added);
      const int position = controls.进度条1.Increment();
      controls.透明标签1.SetText(texts.countPrefix + std::to_string(position) + texts.countSuffix);
      controls.透明标签3.SetText("");
      break;
    }
  }

  // The tag step follows every outcome, the back-offs included. The box is read once: the
  // tag on record is the one this request carries, whatever the seller picks meanwhile.
  const ComboControl::Item tagItem = controls.组合框1.CurrentItem();
  const std::string groupingId = CutGroupingId(tagItem.text);
  const TagChoice sentTag{tagItem.tag.name, groupingId};
  WebRequestOptions groupOptions;
  groupOptions.decode = 1;
  const MarketplaceAnswer group = AskDuringRun(
      context, MemberGroupAddress(context.settings, buyerId, CurrentToken(batch), groupingId), groupOptions);
  if (TagAdded(group)) {
    writeOutcome(RowStep::kMemberGroup, texts.tagged, sentTag);
    return RowEnd::kDone;
  }
  writeOutcome(RowStep::kMemberGroup, texts.tagFailed, sentTag);
  // A lapsed session refuses every member: that says nothing of the tag's room.
  if (group.signInPage) return RowEnd::kSignedOut;
  const bool full = run.rows == RunRows::kAll ? TagLooksFull(list, row) : TagLooksFullInRun(batch, run, row);
  return full ? RowEnd::kTagFull : RowEnd::kDone;
}

}  // namespace

void ProcessNextBuyer(const CrmContext& context, const std::shared_ptr<Run>& run, int row) {
  BatchState& batch = *context.batch;
  const RowEnd end = WorkRow(context, *run, row);
  if (end == RowEnd::kSignedOut) {
    // The run claims no further row; the rows in flight finish.
    std::lock_guard lock(batch.lock);
    run->sessionLapsed = true;
  }
  if (end == RowEnd::kTagFull) {
    // The worker ends without giving its slot back, so the run goes on with one worker
    // fewer; the seller is told to move to another shop.
    context.controls->透明标签3.SetText(Texts().tagFullStatus);
    std::lock_guard lock(batch.lock);
    --run->activeWorkers;
    ++run->finished;
    return;
  }
  PumpingDelay(context.pauses.afterRow);
  std::lock_guard lock(batch.lock);
  --batch.liveWorkers;
  --run->activeWorkers;
  ++run->finished;
}

}  // namespace marlowen
