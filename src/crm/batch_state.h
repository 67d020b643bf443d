#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "crm/crm_context.h"
#include "crm/row_tally.h"
#include "crm/run_settings.h"
#include "crm/skip_known.h"
#include "platform/message_pump.h"

namespace marlowen {

// Which rows a run works.
enum class RunRows {
  kAll,         // every workable row, rows appended during the run included
  kUnfinished,  // rows with an empty add status when the run began
  kFailed,      // rows that had ended "添加失败" or "标签失败" when the run began
};

// kReplaced: a run held at a full tag that a "任务" command stopped to begin its own; no
// box tells of it, the new run's boxes follow.
enum class RunEnd { kNone, kFinished, kStopped, kSessionLapsed, kUnreachable, kReplaced };

// Ended runs the batch keeps for whoever tells of them.
inline constexpr std::size_t kEndedRunsKept = 16;

// Exchanges of a run in a row that end without an answer (refused, reset, timed out, cut)
// before the run takes the marketplace to be out of reach.
inline constexpr int kUnansweredExchangesLimit = 8;

// One run: the rows it works and how far it is. Its dispatchers and workers each hold it,
// so a thread of a run that has ended never touches the next one. Guarded by
// `BatchState::lock`.
struct Run {
  std::uint64_t id = 0;  // unique in the process; outcomes carry it
  RunRows rows = RunRows::kAll;
  int listRows = 0;          // list rows the run covers (a kAll run follows appended rows)
  int rowsInRun = 0;         // of those, the rows it works
  int finished = 0;          // rows whose two cells hold this run's outcome
  int activeWorkers = 0;     // workers started and not yet ended; the run ends only at 0
  bool stopRequested = false;
  bool replaced = false;     // stopped by a command that begins a run of its own
  bool sessionLapsed = false;
  bool unreachable = false;  // too many exchanges in a row went unanswered
  int unansweredInARow = 0;
  int answeredInARow = 0;
  // Slots kept by workers stopped at a full tag. They belong to this run: they are given
  // back when it ends, so the next run has the thread count the seller set.
  int heldSlots = 0;
  // The latest moment a worker of the run waits for after a back-off answer.
  SteadyClock::time_point backOffUntil{};
  RunEnd end = RunEnd::kNone;
  RowTally tally;  // what the list held when the run ended
  std::string tagName;  // the tag in the box when the run began or last claimed a row
  // Dispatchers that work the run or have still to close its box: a run that follows it
  // says "成功获取权限" only once they are all gone, so that box never lies under this run's.
  int dispatchers = 0;
  // The rows claimed, in claim order (ascending), and for each the tag (its ID) whose step
  // a whole answer of the marketplace refused in this run, none when none did. The full-tag
  // rule judges by these alone: the list's neighbouring rows may hold what earlier runs
  // wrote, a row being retried still shows its old "标签失败" until its worker writes the
  // new outcome, and a tag step that got no answer says nothing of the tag's room.
  std::vector<int> claimedRows;
  std::vector<std::optional<std::string>> tagRefusedBy;
  // "标签满后换下一个标签", as it was for the run's shop when it began. Only then does a
  // refusal count towards the rule for the tag that refused alone.
  bool nextTagWhenFull = false;
  // The tags (IDs) the run left as full, and the record's full tags of its shop.
  std::set<std::string> fullTags;
  // Rows a full tag refused, added and waiting for their tag step alone into the tag the
  // run moved on to, with the full tag's name; workers take them before any new row.
  struct Retag {
    int row = 0;
    std::string fullTagName;
  };
  std::deque<Retag> retags;
  // The full tag's name for each row claimed from `retags`: a row an outage sends to be
  // worked again still went into the next tag because of it.
  std::map<int, std::string> movedFrom;
  // "VIP会员已满，改用新客户" once the run has moved on; a member added puts it back on the
  // status line, where the Parts' run writes the empty text.
  std::string movedNotice;
  std::unique_ptr<KnownRows> known;  // "跳过已完成的买家"; null when the run works every row
  RunSettings settings;  // the shop's, as the latest pass of a dispatcher read them

  // "网络恢复后自动继续": the marketplace is out of reach. Nothing is claimed; one probe at a
  // time, the next not before `nextProbe`.
  bool outage = false;
  SteadyClock::time_point outageSince{};
  SteadyClock::time_point nextProbe{};
  bool probing = false;
  std::string outageLine;  // what the status line says of it
  // Rows that ended held back by exchanges without an answer, while such exchanges ran in
  // a row: once an outage follows they are worked again, otherwise they stay as they ended.
  std::vector<int> lostRows;
  std::deque<int> redo;  // rows to work again, ahead of the next new row
  // The status line a wait of the run shows (a cap, an outage); empty while none does.
  std::string waitLine;

  // No further row is claimed: the workers in flight finish, then the run ends.
  bool ClaimsNoMore() const { return stopRequested || sessionLapsed || unreachable; }
};

// How a run ended and what the list held then, kept a while for whoever tells of it.
struct EndedRun {
  std::uint64_t id = 0;
  RunEnd end = RunEnd::kNone;
  RowTally tally;
};

// The member adds of one shop that the caps count in this start of the program.
struct ShopAdds {
  std::vector<std::int64_t> sent;  // when each add that went through was sent, seconds since the epoch
  int inFlight = 0;                // member updates claimed whose answer is not in yet
};

// The one record that the dispatchers and workers of the runs share. `lock` is held only
// for short steps, never across a request, a delay, a message box or a wait for the
// window thread.
struct BatchState {
  std::mutex lock;
  int nextRow = 0;          // the next list row the current run looks at; 0 between runs
  int liveWorkers = 0;      // worker slots in use; a full-tag stop keeps its slot until its run ends
  std::string crmToken;     // a secret: never logged or shown
  std::thread::id dispatcherThread;  // the most recently started dispatcher

  std::shared_ptr<Run> run;  // the current run, or the last one once it has ended
  // The runs that ended most recently, oldest first: a run that another follows at once
  // is no longer `run` by the time the window looks.
  std::deque<EndedRun> ended;
  int membersAdded = 0;      // "已添加N个": every member update that succeeded, all runs
  std::uint64_t runsBegun = 0;
  // Counts "停止添加": a dispatcher still waiting for a stopped run to wind down gives up
  // when it changes.
  int stops = 0;
  // Dispatcher and worker threads still running; `threadsEnded` is told when it drops.
  int runningThreads = 0;
  std::condition_variable threadsEnded;
  // Run commands between the seller's click and their dispatcher (the token step and its
  // boxes, which let the window's events through): the list must stay as it is for them.
  int startingRuns = 0;
  std::map<std::string, ShopAdds> adds;  // by shop
  // What earlier starts of the program added, by shop and span ([from, to) in seconds).
  std::map<std::tuple<std::string, std::int64_t, std::int64_t>, std::int64_t> earlierAdds;
};

// The ended run numbered `id`, while it is among the most recent ones.
std::optional<EndedRun> FindEndedRun(BatchState& batch, std::uint64_t id);

// Starts `body` on a thread of its own that `batch` counts until it has ended; call with
// `batch->lock` held. False when no thread could be started.
bool StartCountedThread(const std::shared_ptr<BatchState>& batch, std::function<void()> body,
                        std::thread::id* threadId = nullptr);

// What a row's requests carry, read from the window as the row is claimed: the seller's
// login name (the trade card's loginId) and the tag (the member group's groupingId). The
// row's outcome is filed under them, whatever the boxes show by the time it comes.
struct RowClaim {
  std::string loginName;  // local text
  TagChoice tag;
  bool tagOnly = false;  // the member is in already ("重试失败", a row worked again): the tag step alone
  bool again = false;    // a row of the run worked again after an outage
};
RowClaim ReadRowClaim(MainWindowControls& controls);

// The run's thread bodies. A dispatcher works the run it joined (counted in its
// `dispatchers` already); without one it begins a run over `rows` once no other run goes
// on, unless `BatchState::stops` has moved on from `stops` by then. Meanwhile it joins a run
// that another command began, but never the run numbered `after` (0: none), which works
// other rows. With `announce`, it first shows "成功获取权限", once the run before it has
// ended and that run's boxes are closed. A worker is started for the row it works on: the
// dispatcher claims the row, under the lock, as it starts the worker.
void DispatchWorkers(const CrmContext& context, std::shared_ptr<Run> run, RunRows rows, int stops,
                     std::uint64_t after = 0, bool announce = false);
// `movedFrom`: the name of the full tag that refused the row, whose member the run added:
// its trade card and tag step alone, into the tag the claim carries.
void ProcessNextBuyer(const CrmContext& context, const std::shared_ptr<Run>& run, int row, const RowClaim& claim,
                      const std::optional<std::string>& movedFrom = std::nullopt);

// Shows the run's rows done out of its rows on the progress bar. Call with `batch.lock`
// held, so that the bar never steps back.
void ShowRunProgress(const Run& run, ProgressControl& bar);

// The thread-count box's text (local) as a number: full-width digits read as ASCII ones,
// leading blanks skipped, an optional sign, then the leading digits; otherwise 0.
int ReadThreadCount(const std::string& text);

}  // namespace marlowen
