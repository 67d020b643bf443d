#include "crm/outage.h"

#include <algorithm>
#include <ctime>

#include "crm/endpoints.h"
#include "crm/run_caps.h"
#include "platform/local_time.h"
#include "text/bytes.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

std::string OutageLine(std::int64_t since) {
  return Utf8ToLocal("连接不上淘宝（" + ClockText(static_cast<std::time_t>(since)) + "起），每分钟试一次，网络恢复后自动继续");
}

// Under the lock: the probe got a whole answer of the member list (`page`, local text).
void OutageEndedLocked(BatchState& batch, Run& run, const std::string& page) {
  run.outage = false;
  run.outageLine.clear();
  run.unansweredInARow = 0;
  run.answeredInARow = 0;
  // Hours may have passed: the page's token is the one to send from now on.
  batch.crmToken = CrmTokenOnPage(page);
  std::sort(run.lostRows.begin(), run.lostRows.end());
  run.lostRows.erase(std::unique(run.lostRows.begin(), run.lostRows.end()), run.lostRows.end());
  run.redo.insert(run.redo.end(), run.lostRows.begin(), run.lostRows.end());
  run.lostRows.clear();
}

}  // namespace

void NoteExchangeLocked(Run& run, bool answered) {
  if (answered) {
    run.unansweredInARow = 0;
    // Answers that were on their way when the network went still come in after the first
    // exchange it lost: only as many answers in a row as it takes to judge an outage say
    // the fault has passed. Rows that lost an answer to it stay as they ended, as they
    // would without the choice.
    if (++run.answeredInARow >= kUnansweredExchangesLimit && !run.outage) run.lostRows.clear();
    return;
  }
  run.answeredInARow = 0;
  if (++run.unansweredInARow < kUnansweredExchangesLimit || run.outage) return;
  if (!run.settings.resumeAfterOutage) {
    run.unreachable = true;
    return;
  }
  run.outage = true;
  run.outageSince = SteadyClock::now();
  run.nextProbe = run.outageSince;
}

void NoteRowEndLocked(Run& run, int row, bool lostAnAnswer, bool done) {
  if (!run.settings.resumeAfterOutage || done || !lostAnAnswer) return;
  if (run.outage || run.answeredInARow < kUnansweredExchangesLimit) run.lostRows.push_back(row);
}

void ProbeIfDue(const CrmContext& context, const std::shared_ptr<Run>& run) {
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  if (!run->outage || run->probing || run->end != RunEnd::kNone || run->ClaimsNoMore()) return;
  const SteadyClock::time_point now = SteadyClock::now();
  if (run->outageLine.empty()) run->outageLine = OutageLine(WallNow(context));
  if (now - run->outageSince >= std::chrono::microseconds(context.pauses.outageLimit)) {
    // Past the limit the run ends as it would have at once without the choice.
    run->outage = false;
    run->unreachable = true;
    return;
  }
  if (now < run->nextProbe) return;
  run->probing = true;
  run->nextProbe = now + std::chrono::microseconds(context.pauses.outageProbe);
  const bool started = StartCountedThread(context.batch, [context, run] {
    const MarketplaceAnswer answer =
        RequestDuringRun(context, MemberListAddress(context.settings), {.decode = AnswerDecoding::kUtf8ToLocal});
    std::lock_guard probeLock(context.batch->lock);
    run->probing = false;
    if (run->end != RunEnd::kNone || !run->outage) return;
    if (!answer.signInPage && !answer.complete) return;
    const std::string page = answer.signInPage ? std::string() : BytesToText(answer.body);
    if (!IsTokenShaped(CrmTokenOnPage(page))) {
      // Sent to the sign-in, or a member list without the token a signed-in seller gets:
      // nobody can sign in for the seller, so the run ends at once, with its own box.
      run->outage = false;
      run->sessionLapsed = true;
      return;
    }
    OutageEndedLocked(*context.batch, *run, page);
  });
  if (!started) run->probing = false;
}

}  // namespace marlowen
