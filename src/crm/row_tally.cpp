// What a run leaves in the list, counted for the seller.

#include "crm/crm.h"
#include "crm/crm_texts.h"
#include "text/text.h"

namespace marlowen {

RowTally TallyRows(const ListControl& list) {
  const CrmTexts& texts = Texts();
  RowTally tally;
  for (const ListControl::StatusCount& count : list.CountStatuses()) {
    if (count.addStatus == texts.added) tally.added += count.rows;
    if (count.tagStatus == texts.tagged) tally.tagged += count.rows;
    if (count.addStatus == texts.addFailed || count.tagStatus == texts.tagFailed) tally.failed += count.rows;
    if (count.addStatus == texts.skipped) tally.skipped += count.rows;
    if (count.addStatus.empty()) tally.unfinished += count.rows;
  }
  return tally;
}

std::string RowTallyText(const RowTally& tally) {
  std::string text = "已添加" + std::to_string(tally.added) + "个，标签成功" + std::to_string(tally.tagged) +
                     "个，失败" + std::to_string(tally.failed) + "个";
  if (tally.skipped > 0) text += "，已跳过" + std::to_string(tally.skipped) + "个";
  if (tally.unfinished > 0) text += "，未完成" + std::to_string(tally.unfinished) + "个，可用“继续添加”";
  return Utf8ToLocal(text);
}

}  // namespace marlowen
