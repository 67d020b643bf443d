#pragma once

// The marketplace's CRM exchanges: the addresses the program requests, exactly as the
// marketplace expects them, and the texts it reads out of the answers.

#include <optional>
#include <string>

#include "crm/crm_context.h"
#include "platform/settings.h"
#include "text/bytes.h"
#include "web/web_request.h"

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
Bytes RequestFromMarketplace(const CrmContext& context, const std::string& address, WebCall call);

// What a request of a run got back.
struct MarketplaceAnswer {
  Bytes body;             // what arrived: after a cut-off only its first part
  bool complete = false;  // the answer arrived whole
  int status = 0;         // the HTTP status; 0 when none arrived
  bool signInPage = false;  // sent to the marketplace's sign-in: the seller's session lapsed
};

// Requests `address` for a run, with the context's request deadline. Redirects are not
// followed: one to the login host says that the session lapsed, and any other is not the
// answer that was asked for.
MarketplaceAnswer RequestDuringRun(const CrmContext& context, const std::string& address, WebCall call);
// Whether a redirect's absolute target lies on `loginHost` (a host, with its port when not
// the scheme's own), in whatever form the target writes the host's name.
bool PointsAtLoginHost(const std::string& redirectTarget, const std::string& loginHost);

// Empty when the page holds no token.
std::string CrmTokenOnPage(const std::string& memberListPage);
// Whether a cut token is one: letters, digits, "_" and "-" only.
bool IsTokenShaped(const std::string& token);
// "id:name|id:name" as the page gives it; empty when there is none.
std::string TagListOnPage(const std::string& memberListPage);
// The buyer's numeric ID; empty when the card holds none or anything but digits, which
// must never reach an address.
std::string BuyerIdOnCard(const std::string& tradeCardPage);
// The grouping ID of a tag-box entry "name&*id|": what follows the last "&*", since the
// tag's name may hold "&" and "*" itself. Empty unless it is digits.
std::string GroupingIdOfTag(const std::string& tagItem);
// The tag-box entry that shows a tag: name, "&*", grouping ID, "|".
std::string TagItemText(const TagChoice& tag);
// The tag the box's current entry stands for, its grouping ID cut from the entry as the
// requests carry it: empty when no entry is current or the entry holds none.
TagChoice SelectedTag(const ComboControl& tagBox);

// The callback the member update asks for; its answer must call it.
inline constexpr const char* kMemberUpdateCallback = "jsonp43";

enum class MemberUpdateOutcome { kSignedOut, kWrongParameters, kRestricted, kFailed, kAdded };

// Classes a member-update answer. The two back-off markers count even in an answer cut
// off after them. A member counts as added only when a whole 2xx answer calls the
// callback and holds no failure marker: a sign-in page, an error page, an empty or
// timed-out answer says nothing of the kind.
MemberUpdateOutcome ClassifyMemberUpdate(const MarketplaceAnswer& answer);
// The tag step succeeded only when a whole 2xx answer says so.
bool TagAdded(const MarketplaceAnswer& answer);
// The marketplace's own word that the member was not put into the tag: a whole 2xx answer
// without the success marker. No answer, a cut-off one, an error page or the sign-in page
// says nothing of the kind.
bool TagRefused(const MarketplaceAnswer& answer);

// Whether a whole answer is a page at all (an HTML document), not bytes of something else.
bool IsMarketplacePage(const MarketplaceAnswer& answer);
// The message a member-update answer carries ("msg", decoded to local text); nothing when
// the answer does not call the callback.
std::optional<std::string> MemberUpdateMessage(const MarketplaceAnswer& answer);
// The text a member-group page shows (local), its markup dropped, blanks run together and
// cut to a short line.
std::string MemberGroupMessage(const MarketplaceAnswer& answer);

}  // namespace marlowen
