#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/controls.h"

namespace marlowen {

// What the list's rows hold when a run ends, as its box and its notification tell it.
struct RowTally {
  int added = 0;       // "添加成功"
  int tagged = 0;      // "标签成功"
  int failed = 0;      // rows with "添加失败" or "标签失败"
  int skipped = 0;     // "已跳过": known to the record, sent nothing
  int unfinished = 0;  // rows with an empty add status, which "继续添加" works
  // The failed and unfinished rows by the kind of their reason (local text), largest
  // first; rows never worked have none.
  std::vector<std::pair<std::string, int>> reasons;
};
RowTally TallyRows(const ListControl& list);
// "已添加7个，标签成功15个，失败0个" and, for rows left, "，未完成8个，可用“继续添加”" (local
// text); skipped rows are named when there are any. Rows held back for a reason are
// grouped by it on a line of their own: "标签已满12个，找不到买家3个".
std::string RowTallyText(const RowTally& tally);

}  // namespace marlowen
