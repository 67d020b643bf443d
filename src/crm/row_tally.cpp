// What a run leaves in the list, counted for the seller.

#include <algorithm>

#include "crm/row_tally.h"
#include "crm/crm_texts.h"
#include "crm/row_reasons.h"
#include "text/code_page.h"

namespace marlowen {

// The figures overlap: a row that was added but whose tag step failed counts under both added and
// failed, so they need not sum to the number of rows.
RowTally TallyRows(const ListControl& list) {
  const CrmTexts& texts = Texts();
  RowTally tally;
  std::vector<ReasonCount> kinds;
  for (const ListControl::StatusCount& count : list.CountStatuses()) {
    if (count.addStatus == texts.added) tally.added += count.rows;
    if (count.tagStatus == texts.tagged) tally.tagged += count.rows;
    if (count.addStatus == texts.addFailed || count.tagStatus == texts.tagFailed) tally.failed += count.rows;
    if (count.addStatus == texts.skipped) tally.skipped += count.rows;
    if (count.addStatus.empty()) tally.unfinished += count.rows;
    // A row tagged after its run moved on from a full tag carries a reason too; this test keeps
    // such finished rows out.
    const bool heldBack = count.addStatus.empty() || count.addStatus == texts.addFailed || count.tagStatus == texts.tagFailed;
    if (heldBack && !count.reason.empty()) kinds.push_back({ReasonKind(count.reason), count.rows});
  }
  // Sorting brings equal kinds together, so the loop need only compare with the last entry: two
  // groups of one kind with 5 and 7 rows become one entry of 12.
  std::stable_sort(kinds.begin(), kinds.end(), [](const ReasonCount& a, const ReasonCount& b) { return a.kind < b.kind; });
  for (const ReasonCount& kind : kinds) {
    if (!tally.reasons.empty() && tally.reasons.back().first == kind.kind) {
      tally.reasons.back().second += kind.rows;
    } else {
      tally.reasons.emplace_back(kind.kind, kind.rows);
    }
  }
  // Being stable, this sort leaves kinds with equal counts in the order of the first one.
  std::stable_sort(tally.reasons.begin(), tally.reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return tally;
}

std::string RowTallyText(const RowTally& tally) {
  std::string text = "已添加" + std::to_string(tally.added) + "个，标签成功" + std::to_string(tally.tagged) +
                     "个，失败" + std::to_string(tally.failed) + "个";
  if (tally.skipped > 0) text += "，已跳过" + std::to_string(tally.skipped) + "个";
  if (tally.unfinished > 0) text += "，未完成" + std::to_string(tally.unfinished) + "个，可用“继续添加”";
  std::vector<ReasonCount> reasons;
  for (const auto& [kind, rows] : tally.reasons) reasons.push_back({kind, rows});
  const std::string reasonsLine = ReasonsLine(std::move(reasons));
  // The reasons are local text already, so only the UTF-8 part is converted.
  return reasonsLine.empty() ? Utf8ToLocal(text) : Utf8ToLocal(text + "\n") + reasonsLine;
}

}  // namespace marlowen
