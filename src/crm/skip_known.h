#pragma once

// "跳过已完成的买家" within a run: the run's rows are looked up in the run's record a batch
// at a time, off the batch lock, before the first claim and before anything is written
// (the record's writer then never competes with the look-up). The rows it knows are then
// written as skipped in claim order, up to the next row for a worker: a row is never
// skipped past one still to be claimed, so the rules that end a run (the last workable row
// has a status, no selected row is left) hold as they do without the skip.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/buyer_rows.h"

namespace marlowen {

struct CrmContext;
struct RunSettings;
struct Run;
struct RowClaim;

// What a run knows of its rows. Guarded by BatchState::lock.
struct KnownRows {
  int from = 0;             // the first row answered for: the claim point when the tag or shop was set
  std::vector<bool> known;  // one answer per row from `from` on
  bool asking = false;      // a dispatcher asks the record now; the others wait for it
  std::string shop;         // the answers hold for this shop (ShopOf the login name) and tag
  TagChoice tag;

  int End() const { return from + static_cast<int>(known.size()); }
};

// What NextRow says of a row that the record has not been asked about yet.
constexpr int kRowNotLookedUp = -2;

// The look-ahead of a run that begins now with the shop's `settings`; null when the run does
// not skip.
std::unique_ptr<KnownRows> NewKnownRows(const CrmContext& context, const RunSettings& settings);

// A dispatcher's pass, before its claim and without the batch lock: asks the record about
// the run's rows not asked about yet, a batch at a time, then writes those it knows from
// the claim point on as skipped, each counted as finished, until the next selected row is
// one for a worker or none is left. Returns at once when the run does not skip, has ended
// or is stopping, or another dispatcher is asking.
void SkipKnownRows(const CrmContext& context, Run& run, const std::function<bool(int row)>& selected);

// Under the batch lock: whether the run may claim `row` (a selected row at its claim
// point): it does not skip, or the record was asked about the row and does not know it.
bool MayClaim(const Run& run, int row);
// Under the batch lock: whether the run's answers hold for the shop and tag a claim reads
// now (always, when the run does not skip).
bool LookedUpFor(const Run& run, const RowClaim& claim);

}  // namespace marlowen
