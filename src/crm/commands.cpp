// The two menu commands that prepare and start a run; both run on the window thread.

#include "crm/batch_state.h"
#include "crm/crm.h"
#include "crm/crm_texts.h"
#include "crm/endpoints.h"
#include "platform/message_pump.h"
#include "web/web.h"

namespace marlowen {

namespace {

// The tag list's entries: the grouping ID, a colon, the name up to the next "|".
constexpr const char* kTagPattern = "(\\d+):(.*?)\\|";

void StartDispatcher(const CrmContext& context) {
  BatchState& batch = *context.batch;
  std::lock_guard lock(batch.lock);
  // A dispatcher started while a run goes on joins that run.
  const int run = batch.run;
  StartCountedThread(
      context.batch, [context, run] { DispatchWorkers(context, run); }, &batch.dispatcherThread);
}

}  // namespace

void FetchTagList(const CrmContext& context) {
  if (context.controls == nullptr) return;
  RegexObject regex;
  WebRequestOptions options;
  options.decode = 1;
  const std::string page = BytesToText(AskMarketplace(context, MemberListAddress(context.settings), options));
  regex.Create(kTagPattern, CutTagList(page) + "|");
  ComboControl& tagBox = context.controls->组合框1;
  // New entries go in front of the ones already there, in the page's order.
  const int count = regex.MatchCount();
  for (int match = 1; match <= count; ++match) {
    tagBox.InsertItem(match - 1, regex.SubMatchText(match, 2) + "&*" + regex.SubMatchText(match, 1) + "|");
    ProcessPendingMessages();
  }
  if (context.afterTagFetch) context.afterTagFetch();
}

void StartRun(const CrmContext& context) {
  if (context.controls == nullptr) return;
  BatchState& batch = *context.batch;
  // The hidden browser visits a trade card as the seller; what it finds is not used.
  const std::string cardAddress = ReferenceTradeCardAddress(context.settings, context.controls->编辑框1.Text());
  if (context.hiddenBrowser != nullptr) {
    context.hiddenBrowser->SetSilent(true);
    context.hiddenBrowser->Navigate(cardAddress);
  }
  WebRequestOptions options;
  options.cookies = "";
  options.decode = 1;
  const std::string page = BytesToText(AskMarketplace(context, MemberListAddress(context.settings), options));
  {
    std::lock_guard lock(batch.lock);
    batch.crmToken = CutCrmToken(page);
  }
  PumpingDelay(context.pauses.afterTokenFetch);
  bool haveToken = false;
  {
    std::lock_guard lock(batch.lock);
    haveToken = !batch.crmToken.empty();
  }
  if (!haveToken) {
    ShowInfoMessage(Texts().tokenMissing);
    return;
  }
  ShowInfoMessage(Texts().tokenObtained);
  StartDispatcher(context);
}

}  // namespace marlowen
