#include "crm/batch_state.h"
#include "crm/crm_texts.h"
#include "crm/outage.h"
#include "crm/run_caps.h"
#include "crm/run_commands.h"
#include "web/pumping_delay.h"

namespace marlowen {

namespace {

bool Selected(RunRows rows, const ListControl& list, int row) {
  const CrmTexts& texts = Texts();
  const std::string addStatus = list.CellText(row, BuyerCell::kAddStatus);
  switch (rows) {
    case RunRows::kAll: return !IsUnworkableStatus(addStatus);
    case RunRows::kUnfinished: return addStatus.empty();
    case RunRows::kFailed: return addStatus == texts.addFailed || list.CellText(row, BuyerCell::kTagStatus) == texts.tagFailed;
  }
  return false;
}

// The steps below run under batch.lock. They read list cells, which is quick and waits for
// nothing but the list's own short lock.

std::shared_ptr<Run> BeginRun(BatchState& batch, RunRows rows, const ListControl& list) {
  auto run = std::make_shared<Run>();
  run->id = ++batch.runsBegun;
  run->rows = rows;
  run->listRows = list.RowCount();
  for (int row = 0; row < run->listRows; ++row) run->rowsInRun += Selected(rows, list, row) ? 1 : 0;
  batch.run = run;
  batch.nextRow = 0;
  return run;
}

// "开始添加" works rows appended while it runs.
void FollowAppendedRows(Run& run, const ListControl& list) {
  if (run.rows != RunRows::kAll) return;
  const int rows = list.RowCount();
  for (; run.listRows < rows; ++run.listRows) run.rowsInRun += Selected(run.rows, list, run.listRows) ? 1 : 0;
}

// The next row the run works, passing over the others; -1 when none is left,
// kRowNotLookedUp while the next one waits for the look at the record.
int NextRow(BatchState& batch, const Run& run, const ListControl& list) {
  for (; batch.nextRow < run.listRows; ++batch.nextRow) {
    if (Selected(run.rows, list, batch.nextRow)) return MayClaim(run, batch.nextRow) ? batch.nextRow : kRowNotLookedUp;
  }
  return -1;
}

// How the run ends now, or kNone while it goes on. It ends only once none of its workers
// runs any more, so its box never shows while a row is half done. A worker stopped at a
// full tag has ended, although it keeps its slot.
RunEnd EndOf(BatchState& batch, const Run& run, const ListControl& list) {
  if (run.activeWorkers > 0) return RunEnd::kNone;
  if (run.sessionLapsed) return RunEnd::kSessionLapsed;
  if (run.unreachable) return RunEnd::kUnreachable;
  if (run.stopRequested) return run.replaced ? RunEnd::kReplaced : RunEnd::kStopped;
  // Rows lost to an outage are still to be worked, and so are rows a full tag refused,
  // which wait for the tag the run moved on to.
  if (run.outage || !run.redo.empty() || !run.retags.empty()) return RunEnd::kNone;
  if (NextRow(batch, run, list) == -1) return RunEnd::kFinished;
  if (run.rows == RunRows::kAll) {
    // A list that an earlier run finished: its last workable row already has its status.
    int last = list.RowCount() - 1;
    while (last >= 0 && IsUnworkableStatus(list.CellText(last, BuyerCell::kAddStatus))) --last;
    if (last >= 0 && !list.CellText(last, BuyerCell::kAddStatus).empty()) return RunEnd::kFinished;
  }
  return RunEnd::kNone;
}

}  // namespace

void DispatchWorkers(const CrmContext& context, std::shared_ptr<Run> run, RunRows rows, int stops,
                     std::uint64_t after, bool announce) {
  BatchState& batch = *context.batch;
  MainWindowControls& controls = *context.controls;
  const ListControl& list = controls.buyerList;
  RunEnd shown = RunEnd::kNone;
  RowTally tally;
  for (;;) {
    const int wanted = ReadThreadCount(controls.threadCount.Text());
    // The settings of the shop in the window, read off the lock at every pass: what the
    // seller changes during a run counts from the next claim on.
    const std::string shop = ShopOf(controls.loginName.Text());
    const RunSettings settings = context.runSettings ? context.runSettings(shop) : RunSettings{};
    const bool capped = settings.addsPerHour > 0 || settings.addsPerDay > 0;
    const CapSpans spans = capped ? CapSpansAt(WallNow(context)) : CapSpans{};
    if (capped) LearnEarlierAdds(context, shop, spans);
    if (run) ProbeIfDue(context, run);
    if (run) SkipKnownRows(context, *run, [&](int row) { return Selected(run->rows, list, row); });
    // Asked off the lock, for a run that may begin in this pass.
    const bool moveOnWhenFull =
        !run && context.nextTagWhenFull && context.nextTagWhenFull(ShopOf(controls.loginName.Text()));
    bool announceNow = false;
    {
      // One block from the look at the run to the claim: a run that another dispatcher
      // ends in between can never have a row claimed for it.
      std::lock_guard lock(batch.lock);
      if (!run) {
        if (batch.stops != stops) break;  // stopped before it could begin
        const bool runBeforeDone = !batch.run || (batch.run->end != RunEnd::kNone && batch.run->dispatchers == 0);
        const bool mayJoin = batch.run && batch.run->end == RunEnd::kNone && !batch.run->ClaimsNoMore() &&
                             batch.run->id != after;
        if (announce) {
          // Told off the lock; the next pass begins or joins a run.
          announceNow = runBeforeDone || mayJoin;
        } else if (!batch.run || batch.run->end != RunEnd::kNone) {
          run = BeginRun(batch, rows, list);
          ++run->dispatchers;
          run->tagName = controls.tagBox.CurrentItem().tag.name;
          // A full tag told of an earlier run: the seller has moved on.
          controls.statusLine.ClearIf(Texts().tagFullStatus);
          ShowRunProgress(*run, controls.progressBar);
          run->known = NewKnownRows(context, settings);
          run->nextTagWhenFull = moveOnWhenFull;
        } else if (mayJoin) {
          run = batch.run;
          ++run->dispatchers;
        }
        // Otherwise a stopped run still winds down (its rows are not settled yet), or the
        // run of another kind that this one follows goes on.
        // A run that skips known buyers asks the record before its first claim.
        if (run && run->known) continue;
      }
      if (run) {
        // Every dispatcher of a finished run shows "处理完毕"; a stop or a lapsed session
        // is told once, by the dispatcher that ends the run.
        if (run->end != RunEnd::kNone) {
          if (run->end == RunEnd::kFinished) shown = RunEnd::kFinished;
          tally = run->tally;
          break;
        }
        run->settings = settings;
        const int rowsBefore = run->rowsInRun;
        FollowAppendedRows(*run, list);
        if (run->rowsInRun != rowsBefore) ShowRunProgress(*run, controls.progressBar);
        if (const RunEnd end = EndOf(batch, *run, list); end != RunEnd::kNone) {
          run->end = shown = end;
          // Counted in the step that ends the run, so its box and its notification tell
          // the same rows, before a run that follows writes any.
          run->tally = tally = TallyRows(list);
          batch.ended.push_back({run->id, end, tally});
          if (batch.ended.size() > kEndedRunsKept) batch.ended.pop_front();
          batch.nextRow = 0;
          // The slots that full-tag stops kept were this run's.
          batch.liveWorkers -= run->heldSlots;
          run->heldSlots = 0;
          if (!run->waitLine.empty()) controls.statusLine.ClearIf(run->waitLine);
          break;
        }
        std::string waitLine = run->outage ? run->outageLine : std::string();
        if (!run->ClaimsNoMore() && !run->outage && batch.liveWorkers < wanted && !run->retags.empty()) {
          // A row a full tag refused goes into the tag the box now holds, before any new row.
          const Run::Retag retag = run->retags.front();
          RowClaim claim = ReadRowClaim(controls);
          claim.tagOnly = true;
          const auto work = [context, run, retag, claim] {
            ProcessNextBuyer(context, run, retag.row, claim, retag.fullTagName);
          };
          if (StartCountedThread(context.batch, work)) {
            run->movedFrom[retag.row] = retag.fullTagName;
            run->retags.pop_front();
            run->tagName = claim.tag.name;
            ++batch.liveWorkers;
            ++run->activeWorkers;
          }
        } else if (!run->ClaimsNoMore() && !run->outage && batch.liveWorkers < wanted) {
          // Rows lost to an outage go first, then the run goes on where it stopped.
          const bool again = !run->redo.empty();
          const int row = again ? run->redo.front() : NextRow(batch, *run, list);
          // The boxes are read with the claim: the row's requests carry, and its outcome is
          // filed under, what they hold now. A run that skips claims a row only where the
          // record was asked for that shop and tag; otherwise the next pass asks first.
          RowClaim claim = ReadRowClaim(controls);
          claim.again = again;
          claim.tagOnly = row >= 0 && (run->rows == RunRows::kFailed || again) &&
                          list.CellText(row, BuyerCell::kAddStatus) == Texts().added;
          const std::string claimShop = ShopOf(claim.loginName);
          // A row whose member update would pass a cap waits; so does one whose shop was
          // changed since the caps were read, until the next pass reads that shop's.
          const bool capsHold = row >= 0 && !claim.tagOnly && capped;
          if (capsHold && claimShop == shop) waitLine = CapReached(batch, settings, shop, spans);
          std::optional<std::string> movedFrom;
          if (const auto moved = run->movedFrom.find(row); again && moved != run->movedFrom.end()) {
            movedFrom = moved->second;
          }
          const auto work = [context, run, row, claim, movedFrom] {
            ProcessNextBuyer(context, run, row, claim, movedFrom);
          };
          if (row >= 0 && waitLine.empty() && (!capsHold || claimShop == shop) && LookedUpFor(*run, claim) &&
              StartCountedThread(context.batch, work)) {
            run->tagName = claim.tag.name;
            if (again) {
              run->redo.pop_front();
            } else {
              batch.nextRow = row + 1;
              run->claimedRows.push_back(row);
              run->tagRefusedBy.emplace_back();
            }
            if (!claim.tagOnly) ++batch.adds[claimShop].inFlight;
            ++batch.liveWorkers;
            ++run->activeWorkers;
          }
        }
        // The line tells of the wait as long as it lasts; the workers clear it after each
        // member they add, so it is put back.
        if (waitLine != run->waitLine && !run->waitLine.empty()) controls.statusLine.ClearIf(run->waitLine);
        if (!waitLine.empty() && controls.statusLine.Text() != waitLine) controls.statusLine.SetText(waitLine);
        run->waitLine = waitLine;
      }
    }
    if (announceNow) {
      ShowInfoMessage(Texts().tokenObtained);
      announce = false;
      continue;
    }
    PumpingDelay(context.pauses.dispatcherPass);
  }
  const CrmTexts& texts = Texts();
  switch (shown) {
    case RunEnd::kNone: break;
    case RunEnd::kReplaced: break;
    case RunEnd::kFinished: ShowInfoMessage(texts.runFinished, RowTallyText(tally)); break;
    case RunEnd::kStopped: ShowInfoMessage(texts.runStopped, RowTallyText(tally)); break;
    case RunEnd::kSessionLapsed: ShowInfoMessage(texts.sessionLapsed, RowTallyText(tally)); break;
    case RunEnd::kUnreachable: ShowInfoMessage(texts.unreachable, RowTallyText(tally)); break;
  }
  if (run) {
    std::lock_guard lock(batch.lock);
    --run->dispatchers;
  }
}

void StopRun(const CrmContext& context) {
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  ++batch.stops;
  if (batch.run && batch.run->end == RunEnd::kNone) batch.run->stopRequested = true;
}

}  // namespace marlowen
