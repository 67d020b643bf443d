#pragma once

// Seller CRM automation: the marketplace's endpoints and markers, the CRM token and the
// tag list, the batch dispatcher and the per-buyer pipeline.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/settings.h"

namespace marlowen {

// The pauses of a run, in microseconds. The product always uses these values; tests
// scale them down.
struct RunPauses {
  std::int64_t afterTokenFetch = 2000000;
  std::int64_t dispatcherPass = 400000;
  std::int64_t parameterBackOff = 10000000;
  std::int64_t restrictedBackOff = 60000000;
  std::int64_t afterRow = 500000;
  // With "网络恢复后自动继续": while the marketplace is out of reach, one request this often,
  // for at most this long before the run ends as it would without the choice.
  std::int64_t outageProbe = 60000000;
  std::int64_t outageLimit = 6LL * 60 * 60 * 1000000;
};

// What the seller set for one shop in "运行设置…" (and the "任务" menu's check items).
struct RunSettings {
  int addsPerHour = 0;  // member adds in one clock hour at most; 0: no limit
  int addsPerDay = 0;   // in one local calendar day at most; 0: no limit
  bool resumeAfterOutage = false;  // "网络恢复后自动继续"
  bool skipKnownBuyers = false;    // "跳过已完成的买家", with `knownDone` set
};

// The shared record of the runs (crm/batch_state.h).
struct BatchState;
std::shared_ptr<BatchState> NewBatchState();

// What the commands and the run's threads work with. The application keeps one for the
// life of the process; the run's threads refer to it.
struct CrmContext {
  Settings settings;
  MainWindowControls* controls = nullptr;
  BrowserControl* hiddenBrowser = nullptr;  // null where there is no window
  RunPauses pauses;
  // Deadline of every marketplace request, in seconds. The product leaves it unset, which is
  // the request call's own 60 s; tests shorten it so that answers that never come end soon.
  std::optional<int> requestTimeoutSeconds;
  std::function<void()> afterTagFetch;      // the notice pop-up step; may be empty
  // "跳过已完成的买家": one flag for each Wangwang ID (local text), whether the run's record
  // shows that buyer added and tagged under the tag ID for the shop (ShopOf the login
  // name). Set while the seller has the choice on; empty, every run works its rows as the
  // commands below say. A dispatcher calls it off the batch lock with a few thousand IDs
  // at a time.
  std::function<std::vector<bool>(const std::string& shop, const std::string& tagId,
                                  const std::vector<std::string>& wangwangIds)>
      knownDone;
  // The shop's settings (ShopOf the login name in the window), read by the dispatchers at
  // every pass off the batch lock. Empty: no caps, no resume, and skipping as `knownDone`
  // alone says.
  std::function<RunSettings(const std::string& shop)> runSettings;
  // The wall clock the caps go by, seconds since the epoch; empty: the system's.
  std::function<std::int64_t()> clock;
  // The record's side of the caps: told of every member add as it happens (when it was
  // sent), and asked how many adds of a shop between two moments earlier starts of the
  // program made. Either may be empty: the caps then count this start's adds alone.
  std::function<void(const std::string& shop, std::int64_t at)> memberAdded;
  std::function<std::int64_t(const std::string& shop, std::int64_t from, std::int64_t to)> earlierAdds;
  // "标签满后换下一个标签": whether a run that begins now for `shop` (ShopOf the login name)
  // moves on from a tag that meets the full-tag rule to the next tag of the tag box that is
  // not known as full, and puts the rows that tag refused into it (their tag step alone).
  // Empty, or false: a full tag stops its worker as it always has.
  std::function<bool(const std::string& shop)> nextTagWhenFull;
  // The record's full tags: the IDs of the tags known as full for a shop, and telling it of
  // a tag that a run found full. Either may be empty (no record). Called off the batch lock.
  std::function<std::vector<std::string>(const std::string& shop)> knownFullTags;
  std::function<void(const std::string& shop, const TagChoice& tag)> tagFoundFull;
  // The one batch record of the process. The run's threads each hold a copy of the
  // context, so the record outlives the last of them.
  std::shared_ptr<BatchState> batch = NewBatchState();
};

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

// What the window shows of the current (or last) run. Safe from any thread, cheap enough
// to poll: the batch lock is held only for the copy.
struct RunProgress {
  std::uint64_t run = 0;  // the run's number, unique in the process; 0 before the first
  bool running = false;   // a run goes on, or winds down after a stop or a lapsed session
  bool stopping = false;  // no further row is claimed: the workers in flight finish
  int rows = 0;           // rows the run works (grows when rows are appended to a "开始添加" run)
  int finished = 0;       // of those, rows whose two cells hold the run's outcome
  int liveWorkers = 0;    // workers of the run working a row now
  std::string tagName;    // the tag the run puts its rows in (local text), as the box had it
  // Every slot is kept by a worker stopped at a full tag: the run waits for the seller.
  bool tagFull = false;
  // How long the longest back-off of the run's workers still waits; 0 when none does.
  std::int64_t backOffMicroseconds = 0;
  bool waiting = false;   // at a cap, or the marketplace out of reach: nothing is claimed for now
  RunPauses pauses;       // for the time-left estimate
};
RunProgress CurrentRunProgress(const CrmContext& context);

// Whether a run goes on, winds down, waits to begin or still tells of its end, or a run
// command is in its token step (from the click on): a command that takes rows out of the
// list must wait. Window thread: only it starts runs, so the
// answer holds until it lets the window's events through.
bool RunGoesOn(const CrmContext& context);
// The list was emptied: the figures of the runs before are no longer the list's. The bar,
// "已添加N个" (which counts from 0 again) and the status line start as at the program's
// start. Only when no run goes on.
void ForgetRunFigures(const CrmContext& context);

// Whether an add status is one of the import's marks for rows that cannot be worked.
bool IsUnworkableStatus(const std::string& addStatus);

// Waits until no dispatcher or worker thread of the context's runs is left, for at most
// `timeoutMicroseconds`; true when none is. For the program's end and for tests.
bool WaitForRunThreads(const CrmContext& context, std::int64_t timeoutMicroseconds);

}  // namespace marlowen
