#pragma once

// The marketplace's CRM exchanges: the addresses the program requests, exactly as the
// marketplace expects them, and the texts it reads out of the answers.

#include <string>

#include "crm/crm.h"
#include "platform/settings.h"
#include "text/text.h"
#include "web/web.h"

namespace marlowen {

// The seller-CRM member list: the CRM token and the shop's tag list.
std::string MemberListAddress(const Settings& settings);
// The trade card that tells a buyer's numeric ID. The login name is local text.
std::string BuyerTradeCardAddress(const Settings& settings, const std::string& loginName,
                                  const std::string& buyerWangwangId);
// The trade card of the reference account, which a run's hidden browser opens.
std::string ReferenceTradeCardAddress(const Settings& settings, const std::string& loginName);
std::string MemberUpdateAddress(const Settings& settings, const std::string& buyerId,
                                const std::string& crmToken, const std::string& buyerWangwangId);
std::string MemberGroupAddress(const Settings& settings, const std::string& buyerId,
                               const std::string& crmToken, const std::string& groupingId);

// Requests `address` with the context's request deadline. An answer that did not arrive
// whole counts as none, so the result is empty: part of a token or of a buyer ID is another
// one, and a cut-off answer may have lost the very text that says the request failed.
Bytes AskMarketplace(const CrmContext& context, const std::string& address, WebRequestOptions options);

// Empty when the page holds no token.
std::string CutCrmToken(const std::string& memberListPage);
// "id:name|id:name" as the page gives it; empty when there is none.
std::string CutTagList(const std::string& memberListPage);
std::string CutBuyerId(const std::string& tradeCardPage);
// The grouping ID of a tag-box entry "name&*id|".
std::string CutGroupingId(const std::string& tagItem);

enum class MemberUpdateOutcome { kWrongParameters, kRestricted, kFailed, kAdded };

// Classes a member-update answer as it came off the wire. An empty or timed-out answer
// is a failure: nothing says the member was added.
MemberUpdateOutcome ClassifyMemberUpdate(const Bytes& body);
bool TagAdded(const std::string& memberGroupAnswer);

}  // namespace marlowen
