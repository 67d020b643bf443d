#pragma once

// Why a row failed or stayed unfinished, in the seller's words: one short word for each
// kind of trouble, and after a "：" the marketplace's own message where it gave one. The
// row's status cells keep their texts; the reason goes beside them.

#include <string>
#include <vector>

#include "crm/endpoints.h"

namespace marlowen {

// The kinds, in the local code page.
struct ReasonWords {
  std::string noAnswer;       // the request's deadline passed
  std::string noConnection;   // the connection failed or was reset before any answer
  std::string cutAnswer;      // the answer began and broke off
  std::string garbled;        // a whole answer that is none of the marketplace's pages
  std::string serverError;    // a whole answer with an error status
  std::string signedOut;      // sent to the sign-in: the seller's session lapsed
  std::string restricted;     // "访问受限": the member update was put off
  std::string wrongParameters;  // "参数不正确": the member update was put off
  std::string tagFull;        // the tag met the full-tag rule
  std::string buyerNotFound;  // the trade card names no buyer
  std::string refused;        // the marketplace said no, in its own words
};
const ReasonWords& Reasons();

// What went wrong on the way: empty when a whole answer with a 2xx status came.
std::string TransportReason(const MarketplaceAnswer& answer);
// Why a trade card gave no buyer ID; empty when it gave one.
std::string CardReason(const MarketplaceAnswer& card, const std::string& buyerId);
// Why the member update did not add the member; empty when it did.
std::string MemberUpdateReason(const MarketplaceAnswer& update, MemberUpdateOutcome outcome);
// Why the tag step did not put the member into the tag; empty when it did.
std::string MemberGroupReason(const MarketplaceAnswer& group);
// The kind of a reason: its word, without the marketplace's message.
std::string ReasonKind(const std::string& reason);
// The marketplace's message of a reason with its "：" before it; empty when it has none.
std::string ReasonMessage(const std::string& reason);

// How many rows each kind of reason holds back.
struct ReasonCount {
  std::string kind;  // local text
  int rows = 0;
};
// "标签已满12个，找不到买家3个" (local text), the largest first; empty without any.
std::string ReasonsLine(std::vector<ReasonCount> counts);

}  // namespace marlowen
