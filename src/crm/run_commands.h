#pragma once

// The seller's run commands and the end of their threads.

#include <cstdint>

#include "crm/crm_context.h"

namespace marlowen {

// Handler of "获取标签" (window thread). The entries of tags the record knows as full for
// the shop of the login name are marked as full.
void FetchTagList(const CrmContext& context);

// The run commands (window thread). Without a tag picked in the tag box each says so in a
// box and sends nothing. Otherwise each fetches the CRM token, tells the seller whether
// that worked and then runs over its rows with the same pacing. "开始添加", or a command of
// the same kind as the run going on, joins that run. "继续添加" and "重试失败" end a run
// whose workers a full tag stopped and begin their own; given during a run of another
// kind, each begins its own once that run has ended, with a "处理完毕" of its own; such a
// command says "成功获取权限" only once the earlier run's boxes are closed. A
// command given while a run winds down after a stop begins its own once that run has
// ended. Rows whose add status the import set to
// `accountTooLong` or `unrepresentable` are never worked by any of them.
//
// A run ends, besides at its last row and at "停止添加", when the seller's session lapses
// and when the marketplace is out of reach (many exchanges in a row without an answer):
// it claims no further row, its workers finish theirs, and one box says why.
//
// "开始添加": every row of the list, from the first, and rows appended during the run.
void StartRun(const CrmContext& context);
// "继续添加": the rows whose add status is empty (never worked, stopped before their turn,
// backed off, or left by a lapsed session), in order.
void ContinueRun(const CrmContext& context);
// "重试失败": the rows that ended "添加失败" or "标签失败", in order. A row whose member
// update succeeded gets its tag step alone: it is never updated, or counted, twice.
void RetryFailedRows(const CrmContext& context);
// With `knownDone` set, each of them passes over the rows it would work whose buyer the
// record knows as added and tagged under the tag it sends, for the shop of the login name
// in the window: such a row gets "已跳过" and "已在标签中", is sent no request, and counts as
// finished in the run's progress but not in "已添加N个".
//
// With caps set for the shop, a run claims no row whose member update would bring the
// adds of the clock hour or the local day (what earlier starts recorded, this start's
// adds, and the updates in flight) past them: it waits, says so on the status line, and
// goes on by itself when the hour or the day turns. With "网络恢复后自动继续", a run that
// finds the marketplace out of reach claims nothing, asks for the member list (and a fresh
// token) once every `outageProbe`, and once it answers works again the rows its workers
// lost to the outage, then goes on where it stopped; after `outageLimit`, or at a lapsed
// session, it ends as it would without the choice.
//
// "停止添加": the current run claims no further row; its workers finish the rows they
// have, and the run then ends with the box "已停止". Nothing happens when no run goes on.
void StopRun(const CrmContext& context);

// Waits until no dispatcher or worker thread of the context's runs is left, for at most
// `timeoutMicroseconds`; true when none is. For the program's end and for tests.
bool WaitForRunThreads(const CrmContext& context, std::int64_t timeoutMicroseconds);

}  // namespace marlowen
