#include "crm/skip_known.h"

#include <algorithm>

#include "crm/batch_state.h"
#include "crm/crm_texts.h"

namespace marlowen {

namespace {

// Rows asked about at once: the more, the closer together their buyers lie in the
// record's index (a quarter of a second of the record's time at most, a few megabytes of
// IDs); and the most rows written as skipped at once.
constexpr int kRowsPerLookUp = 1 << 18;
constexpr int kRowsPerHold = 4096;

bool Goes(const Run& run) { return run.end == RunEnd::kNone && !run.stopRequested && !run.sessionLapsed; }

// Under the lock: takes the known rows from the claim point on, up to the first selected
// row that the record does not know, or kRowsPerHold of them. Until they are written the
// run counts them as a worker, so it cannot end with them half written.
SkippedRows TakeKnownRows(BatchState& batch, Run& run, const std::function<bool(int)>& selected) {
  const KnownRows& known = *run.known;
  const CrmTexts& texts = Texts();
  SkippedRows skipped{run.id, {}, texts.skipped, texts.alreadyTagged, known.tag};
  for (; batch.nextRow < known.End() && static_cast<int>(skipped.rows.size()) < kRowsPerHold; ++batch.nextRow) {
    const int row = batch.nextRow;
    if (!selected(row)) continue;
    if (row < known.from || !known.known[static_cast<std::size_t>(row - known.from)]) break;
    skipped.rows.push_back(row);
  }
  if (!skipped.rows.empty()) ++run.activeWorkers;
  return skipped;
}

}  // namespace

std::unique_ptr<KnownRows> NewKnownRows(const CrmContext& context, const RunSettings& settings) {
  const bool skips = context.knownDone && (!context.runSettings || settings.skipKnownBuyers);
  return skips ? std::make_unique<KnownRows>() : nullptr;
}

void SkipKnownRows(const CrmContext& context, Run& run, const std::function<bool(int row)>& selected) {
  BatchState& batch = *context.batch;
  MainWindowControls& controls = *context.controls;
  ListControl& list = controls.buyerList;
  for (;;) {
    // The shop and tag as a claim reads them for the row's requests.
    const RowClaim claim = ReadRowClaim(controls);
    const TagChoice& tag = claim.tag;
    const std::string shop = ShopOf(claim.loginName);
    int askFrom = 0;
    int askTo = 0;
    SkippedRows skipped;
    {
      std::lock_guard lock(batch.lock);
      if (!run.known || !Goes(run) || run.known->asking) return;
      KnownRows& known = *run.known;
      if (known.tag != tag || known.shop != shop) {
        // What the record knows for another tag or shop says nothing of this one.
        known.from = batch.nextRow;
        known.known.clear();
        known.tag = tag;
        known.shop = shop;
      }
      if (known.End() >= run.listRows) {
        // Every row of the run has its answer. Nothing is written before: the record is
        // not asked while its writer takes the skipped rows in.
        skipped = TakeKnownRows(batch, run, selected);
        if (skipped.rows.empty()) return;
      } else {
        askFrom = known.End();
        askTo = std::min(askFrom + kRowsPerLookUp, run.listRows);
        known.asking = true;
      }
    }
    if (!skipped.rows.empty()) {
      // Written off the lock, which the window's look at the run takes too: held in a
      // tight loop of writes, the lock would keep the window waiting for all of them.
      list.WriteSkipped(skipped);
      std::lock_guard lock(batch.lock);
      --run.activeWorkers;
      run.finished += static_cast<int>(skipped.rows.size());
      // Skipped rows may be the run's last: no worker's row would move the bar after them.
      ShowRunProgress(run, controls.progressBar);
      continue;
    }
    // Only the rows the run would work are asked about. Whether a row ahead of the claim
    // point is one of them does not change while the run goes (no one else writes its
    // statuses), and it is looked at again under the lock before the row is written.
    std::vector<bool> answers(static_cast<std::size_t>(askTo - askFrom), false);
    std::vector<int> rows;
    std::vector<std::string> ids;
    for (int row = askFrom; row < askTo; ++row) {
      if (!selected(row)) continue;
      std::string id = list.CellText(row, BuyerCell::kWangwangId);
      if (id.empty()) continue;
      rows.push_back(row);
      ids.push_back(std::move(id));
    }
    // With no tag chosen, no buyer is in it.
    if (!ids.empty() && !tag.id.empty()) {
      const std::vector<bool> found = context.knownDone(shop, tag.id, ids);
      for (std::size_t i = 0; i < rows.size() && i < found.size(); ++i) {
        answers[static_cast<std::size_t>(rows[i] - askFrom)] = found[i];
      }
    }
    std::lock_guard lock(batch.lock);
    KnownRows& known = *run.known;
    known.asking = false;
    known.known.insert(known.known.end(), answers.begin(), answers.end());
  }
}

bool LookedUpFor(const Run& run, const RowClaim& claim) {
  return !run.known || (run.known->shop == ShopOf(claim.loginName) && run.known->tag == claim.tag);
}

bool MayClaim(const Run& run, int row) {
  if (!run.known) return true;
  const KnownRows& known = *run.known;
  return row >= known.from && row < known.End() && !known.known[static_cast<std::size_t>(row - known.from)];
}

}  // namespace marlowen
