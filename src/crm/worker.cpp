// One buyer row: trade card, member update, member group, and what the seller sees of it.

#include <algorithm>

#include "crm/batch_state.h"
#include "crm/crm_texts.h"
#include "crm/endpoints.h"
#include "crm/outage.h"
#include "crm/row_reasons.h"
#include "crm/run_caps.h"
#include "web/pumping_delay.h"
#include "web/web_request.h"

namespace marlowen {

namespace {

std::string CurrentToken(BatchState& batch) {
  std::lock_guard lock(batch.lock);
  return batch.crmToken;
}

// Counts one exchange of the run towards the marketplace being out of reach.
void NoteExchange(BatchState& batch, Run& run, const MarketplaceAnswer& answer) {
  std::lock_guard lock(batch.lock);
  NoteExchangeLocked(run, answer.complete);
}

// A member update that the caps count while it is in flight, from the claim until its
// answer is in; one that went through then counts as sent when it was.
class AddInFlight {
 public:
  AddInFlight(const CrmContext& context, std::string shop, bool counted)
      : context_(context), shop_(std::move(shop)), counted_(counted) {}
  ~AddInFlight() { Settle(false, 0); }
  AddInFlight(const AddInFlight&) = delete;
  AddInFlight& operator=(const AddInFlight&) = delete;

  void Settle(bool added, std::int64_t sentAt) {
    if (!counted_) return;
    counted_ = false;
    {
      std::lock_guard lock(context_.batch->lock);
      ShopAdds& adds = context_.batch->adds[shop_];
      --adds.inFlight;
      if (added) adds.sent.push_back(sentAt);
    }
    if (added && context_.memberAdded) context_.memberAdded(shop_, sentAt);
  }

 private:
  const CrmContext& context_;
  std::string shop_;
  bool counted_;
};

// Whether `row` is a row of the run whose tag step a whole answer refused. A run that moves
// on from a full tag counts only the refusals of the tag `tagId`: another tag's say nothing
// of this one's room.
bool RefusedInRun(const Run& run, int row, const std::string& tagId) {
  const auto at = std::lower_bound(run.claimedRows.begin(), run.claimedRows.end(), row);
  if (at == run.claimedRows.end() || *at != row) return false;
  const std::optional<std::string>& by = run.tagRefusedBy[static_cast<std::size_t>(at - run.claimedRows.begin())];
  return by && (!run.nextTagWhenFull || *by == tagId);
}

// Four tag steps in a row refused, this one included: the tag is taken to be full. Only a
// refusal that the marketplace said in a whole answer counts: a step without an answer
// says nothing of the tag's room. A "开始添加" run looks at the list's three rows before
// this one; a run over some rows only at the three rows it claimed before this one, since
// the list's neighbours are not its own. A row still in progress counts as no refusal.
// When the tag is taken to be full, `before` gets the three refused rows before this one.
bool TagLooksFull(BatchState& batch, Run& run, int row, const std::string& tagId, std::vector<int>& before) {
  std::lock_guard lock(batch.lock);
  const auto at = std::lower_bound(run.claimedRows.begin(), run.claimedRows.end(), row);
  if (at == run.claimedRows.end() || *at != row) return false;
  const auto index = static_cast<std::size_t>(at - run.claimedRows.begin());
  run.tagRefusedBy[index] = tagId;
  if (run.rows == RunRows::kAll) {
    for (int earlier = row - 1; earlier > row - 4; --earlier) {
      if (!RefusedInRun(run, earlier, tagId)) return false;
    }
    before = {row - 3, row - 2, row - 1};
    return true;
  }
  if (index < 3) return false;
  for (std::size_t i = index - 3; i < index; ++i) {
    if (!RefusedInRun(run, run.claimedRows[i], tagId)) return false;
  }
  before.assign(run.claimedRows.begin() + static_cast<std::ptrdiff_t>(index - 3),
                run.claimedRows.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool LeftAsFull(BatchState& batch, const Run& run, const std::string& tagId) {
  std::lock_guard lock(batch.lock);
  return run.fullTags.count(tagId) != 0;
}

// "标签满后换下一个标签": the run leaves `full` for the tag the box holds, or when that one is
// full too, for the next tag after `full` in the box's order that neither the run nor the
// record (`knownFull`) knows as full, which the box then shows; the rows `full` refused
// whose member was added wait for their tag step into it. False when no tag is left.
bool MoveOnFromFullTag(const CrmContext& context, Run& run, const TagChoice& full,
                       const std::vector<std::string>& knownFull) {
  ComboControl& box = context.controls->tagBox;
  const ListControl& list = context.controls->buyerList;
  std::lock_guard lock(context.batch->lock);
  run.fullTags.insert(full.id);
  run.fullTags.insert(knownFull.begin(), knownFull.end());
  const auto usable = [&run](const TagChoice& tag) { return !tag.id.empty() && run.fullTags.count(tag.id) == 0; };
  TagChoice next = box.CurrentItem().tag;
  if (!usable(next)) {
    const std::vector<ComboControl::Item> items = box.Items();
    int from = box.CurrentIndex();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      if (items[static_cast<std::size_t>(i)].tag.id == full.id) {
        from = i;
        break;
      }
    }
    int chosen = -1;
    for (int i = from + 1; i < static_cast<int>(items.size()) && chosen == -1; ++i) {
      if (usable(items[static_cast<std::size_t>(i)].tag)) chosen = i;
    }
    if (chosen == -1) return false;
    box.SetCurrentIndex(chosen);
    next = items[static_cast<std::size_t>(chosen)].tag;
    run.movedNotice = full.name + Texts().movedToNextTag + next.name;
  }
  for (std::size_t i = 0; i < run.claimedRows.size(); ++i) {
    std::optional<std::string>& by = run.tagRefusedBy[i];
    if (!by || *by != full.id) continue;
    by.reset();
    const int row = run.claimedRows[i];
    if (list.CellText(row, BuyerCell::kAddStatus) == Texts().added) run.retags.push_back({row, full.name});
  }
  return true;
}

// Holds the worker for a back-off, and lets the run's progress tell how long it waits.
void BackOff(const CrmContext& context, Run& run, const std::string& status, std::int64_t microseconds) {
  context.controls->statusLine.SetText(status);
  {
    std::lock_guard lock(context.batch->lock);
    run.backOffUntil = std::max(run.backOffUntil, SteadyClock::now() + std::chrono::microseconds(microseconds));
  }
  PumpingDelay(microseconds);
  // The line tells of the pause only while one of the run's workers still waits.
  bool pausing = false;
  {
    std::lock_guard lock(context.batch->lock);
    pausing = run.backOffUntil > SteadyClock::now();
  }
  if (!pausing) {
    context.controls->statusLine.ClearIf(Texts().wrongParametersStatus);
    context.controls->statusLine.ClearIf(Texts().restrictedStatus);
  }
}

enum class RowEnd { kDone, kTagFull, kSignedOut };

std::string MovedNotice(BatchState& batch, const Run& run) {
  std::lock_guard lock(batch.lock);
  return run.movedNotice;
}

// The three exchanges of one row and what the seller sees of them. A lapsed session ends
// the row at once: the cells of a step that never reached the marketplace stay empty, so
// that "继续添加" or "重试失败" picks the row up after a new sign-in.
RowEnd WorkRow(const CrmContext& context, Run& run, int row, const RowClaim& claim,
               const std::optional<std::string>& movedFrom, bool& lostAnAnswer) {
  BatchState& batch = *context.batch;
  MainWindowControls& controls = *context.controls;
  ListControl& list = controls.buyerList;
  const CrmTexts& texts = Texts();

  const std::string wangwangId = list.CellText(row, BuyerCell::kWangwangId);
  // The row's reason is the first trouble it met: a card that named no buyer explains the
  // refusals that follow it. Every outcome carries the reason as it stands.
  std::string reason;
  const auto noteReason = [&reason](const std::string& why) {
    if (reason.empty()) reason = why;
  };
  const auto writeOutcome = [&](RowStep step, const std::string& text, const TagChoice& tag = {}) {
    list.WriteOutcome(RowOutcome{run.id, row, step, text, tag, claim.loginName, reason});
  };
  // A lapsed session writes no cell: the reason alone goes with the row.
  const auto signedOut = [&] {
    noteReason(Reasons().signedOut);
    writeOutcome(RowStep::kTradeCard, {});
    return RowEnd::kSignedOut;
  };
  const auto ask = [&](const std::string& address, const WebCall& call) {
    MarketplaceAnswer answer = RequestDuringRun(context, address, call);
    NoteExchange(batch, run, answer);
    if (!answer.complete) lostAnAnswer = true;
    return answer;
  };
  // A retried row whose member update succeeded before needs its tag step alone: a second
  // update could only turn a true "添加成功" into something else, or count it twice.
  // So does a row that a full tag refused, which the run now puts into the next tag.
  const bool addedBefore = movedFrom.has_value() || claim.tagOnly;
  AddInFlight inFlight(context, ShopOf(claim.loginName), !addedBefore);

  const MarketplaceAnswer card = ask(BuyerTradeCardAddress(context.settings, claim.loginName, wangwangId), {});
  if (card.signInPage) return signedOut();
  // Part of a card may hold part of an ID, which is another buyer's.
  const std::string buyerId = card.complete ? BuyerIdOnCard(BytesToText(card.body)) : std::string();
  noteReason(CardReason(card, buyerId));

  if (!addedBefore) {
    // The token is copied under the lock and the address built outside it: encoding may
    // process messages.
    const std::int64_t sentAt = WallNow(context);
    const MarketplaceAnswer update = ask(MemberUpdateAddress(context.settings, buyerId, CurrentToken(batch), wangwangId),
                                         {.method = RequestMethod::kGet});
    const MemberUpdateOutcome outcome = ClassifyMemberUpdate(update);
    inFlight.Settle(outcome == MemberUpdateOutcome::kAdded, sentAt);
    if (outcome == MemberUpdateOutcome::kAdded) {
      // Whatever the card said, the member is in: the row has no trouble so far.
      reason.clear();
    } else {
      noteReason(MemberUpdateReason(update, outcome));
    }
    switch (outcome) {
      case MemberUpdateOutcome::kSignedOut:
        return signedOut();
      case MemberUpdateOutcome::kWrongParameters:
        BackOff(context, run, texts.wrongParametersStatus, context.pauses.parameterBackOff);
        break;
      case MemberUpdateOutcome::kRestricted:
        BackOff(context, run, texts.restrictedStatus, context.pauses.restrictedBackOff);
        break;
      case MemberUpdateOutcome::kFailed:
        writeOutcome(RowStep::kMemberUpdate, texts.addFailed);
        break;
      case MemberUpdateOutcome::kAdded: {
        writeOutcome(RowStep::kMemberUpdate, texts.added);
        {
          // Under the lock, so that the label never goes back to an older count.
          std::lock_guard lock(batch.lock);
          controls.addedCount.SetText(texts.countPrefix + std::to_string(++batch.membersAdded) + texts.countSuffix);
        }
        // A run that moved on from a full tag keeps saying so.
        controls.statusLine.SetText(MovedNotice(batch, run));
        break;
      }
    }
  }

  // The tag step follows every outcome, the back-offs included, with the tag of the claim:
  // the tag on record is the one this request carries, whatever the seller picks meanwhile.
  const TagChoice& sentTag = claim.tag;
  const MarketplaceAnswer group = ask(MemberGroupAddress(context.settings, buyerId, CurrentToken(batch), sentTag.id),
                                     {.decode = AnswerDecoding::kUtf8ToLocal});
  if (TagAdded(group)) {
    // The row went into the next tag because the one before was full: its reason says so.
    if (movedFrom) reason = *movedFrom + texts.movedToNextTag + sentTag.name;
    writeOutcome(RowStep::kMemberGroup, texts.tagged, sentTag);
    // A tag that takes a member has room, whatever was known of it.
    controls.tagBox.MarkFull(sentTag.id, false);
    return RowEnd::kDone;
  }
  noteReason(MemberGroupReason(group));
  writeOutcome(RowStep::kMemberGroup, texts.tagFailed, sentTag);
  // A lapsed session refuses every member: that says nothing of the tag's room. A refusal
  // of a request without a buyer ID refuses the buyer, not the tag.
  std::vector<int> refusedBefore;
  const bool wholeRefusal = !group.signInPage && !buyerId.empty() && TagRefused(group);
  const bool tagFull = wholeRefusal && TagLooksFull(batch, run, row, sentTag.id, refusedBefore);
  // A refusal of a tag the run has left as full is that tag's: the row follows the run.
  const bool leftAsFull = wholeRefusal && run.nextTagWhenFull && LeftAsFull(batch, run, sentTag.id);
  const std::string shop = ShopOf(claim.loginName);
  if (tagFull && !leftAsFull) {
    if (context.tagFoundFull) context.tagFoundFull(shop, sentTag);
    controls.tagBox.MarkFull(sentTag.id, true);
  }
  if ((tagFull || leftAsFull) && run.nextTagWhenFull) {
    const std::vector<std::string> knownFull = context.knownFullTags ? context.knownFullTags(shop) : std::vector<std::string>();
    if (MoveOnFromFullTag(context, run, sentTag, knownFull)) {
      if (tagFull) controls.statusLine.SetText(MovedNotice(batch, run));
      return RowEnd::kDone;
    }
  }
  if (tagFull) {
    // The row and the refusals that led up to the judgement were the full tag's. A row
    // whose member update failed keeps that first trouble as its reason.
    const std::string tagFullReason = Reasons().tagFull + ReasonMessage(MemberGroupReason(group));
    refusedBefore.push_back(row);
    for (const int refused : refusedBefore) {
      if (list.CellText(refused, BuyerCell::kAddStatus) != texts.added) continue;
      list.WriteOutcome(RowOutcome{run.id, refused, RowStep::kTradeCard, {}, {}, claim.loginName, tagFullReason});
    }
  }
  if (group.signInPage) return RowEnd::kSignedOut;
  return tagFull ? RowEnd::kTagFull : RowEnd::kDone;
}

}  // namespace

void ProcessNextBuyer(const CrmContext& context, const std::shared_ptr<Run>& run, int row, const RowClaim& claim,
                      const std::optional<std::string>& movedFrom) {
  BatchState& batch = *context.batch;
  bool lostAnAnswer = false;
  const RowEnd end = WorkRow(context, *run, row, claim, movedFrom, lostAnAnswer);
  if (end == RowEnd::kTagFull) context.controls->statusLine.SetText(Texts().tagFullStatus);
  const ListControl& list = context.controls->buyerList;
  const bool done = list.CellText(row, BuyerCell::kAddStatus) == Texts().added &&
                    list.CellText(row, BuyerCell::kTagStatus) == Texts().tagged;
  {
    // The row counts as done once its cells hold their outcome, not after the pause; a row
    // worked again after an outage, or put into the next tag, counted the first time.
    std::lock_guard lock(batch.lock);
    if (!claim.again && !movedFrom) ++run->finished;
    if (end != RowEnd::kSignedOut) NoteRowEndLocked(*run, row, lostAnAnswer, done);
    ShowRunProgress(*run, context.controls->progressBar);
    // The run claims no further row; the rows in flight finish.
    if (end == RowEnd::kSignedOut) run->sessionLapsed = true;
    if (end == RowEnd::kTagFull) {
      // The worker ends without giving its slot back, so the run goes on with one worker
      // fewer until it ends; the seller is told to move to another shop.
      ++run->heldSlots;
      --run->activeWorkers;
      return;
    }
  }
  PumpingDelay(context.pauses.afterRow);
  std::lock_guard lock(batch.lock);
  --batch.liveWorkers;
  --run->activeWorkers;
}

}  // namespace marlowen
