/*
 * Builds the addresses of the CRM requests, sends them and reads the answers. The member list page
 * gives the token and the tags and a trade card gives the buyer ID; these values then go into the
 * member update and member group addresses. During a run an answer travels as a MarketplaceAnswer,
 * whose sign-in flag, completeness, status and body decide the outcome. Values cut from pages are
 * checked for their shape here, because the address builders put IDs and tokens in unescaped.
 */
#include "crm/endpoints.h"

#include "crm/crm_texts.h"
#include "text/ascii_case.h"
#include "text/code_page.h"
#include "text/extract_between.h"
#include "text/find_text.h"
#include "text/trim.h"
#include "text/url_coding.h"
#include "web/url_helpers.h"
#include "web/web_request.h"

namespace marlowen {

namespace {

// `encodedAccount` goes in as it is, so each caller encodes it first; encoding it again here would
// escape its percent signs a second time.
std::string TradeCardAddress(const Settings& settings, const std::string& loginName,
                             const std::string& encodedAccount) {
  return "http://" + settings.tradeCardHost +
         "/tradecard/nameCard.htm?spm=989.1000764.1000416.1.p68zKG&loginId=cntaobao" +
         UrlEncode(loginName, false) + "&uid=cntaobao" + encodedAccount +
         "&ver=7.20.35T&queryOrderCount=0";
}

// The empty text needs its own test: find_first_not_of returns npos for it too, which would let a
// missing ID pass as digits.
bool IsDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The blanks of the marketplace's pages and answers.
constexpr std::string_view kBlanks = " \t\r\n";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

bool Is2xx(int status) { return status >= 200 && status < 300; }

// The answer calls `callback`: blanks, the name, blanks, "(".
bool CallsBack(const std::string& answer, const std::string& callback) {
  const std::string_view call = TrimBlanks(answer, kBlanks, {}, TextWalk::kBytes);
  // The bracket must follow the name, so with "jsonp43" the answer "jsonp43 (" passes and
  // "jsonp430(" does not.
  return call.starts_with(callback) &&
         TrimBlanks(call.substr(callback.size()), kBlanks, {}, TextWalk::kBytes).starts_with('(');
}

// A message the seller reads in a tooltip or a spreadsheet cell: about one line of it.
constexpr std::size_t kMessageChars = 40;

// The page's text without its markup, blanks run together, at most kMessageChars
// characters of the local code page.
std::string PageText(const std::string& page) {
  std::string text;
  bool inTag = false;
  bool blank = false;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < page.size() && chars < kMessageChars; ++at) {
    const char c = page[at];
    if (inTag) {
      inTag = c != '>';
      continue;
    }
    if (c == '<') {
      inTag = true;
      // A tag separates words just as a blank does: "<p>a</p><p>b</p>" becomes "a b", not "ab".
      blank = true;
      continue;
    }
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    // The space is written only when another visible character follows, so the text neither begins
    // nor ends with one.
    if (blank && !text.empty()) text += ' ';
    blank = false;
    // Counted once per character, before its second byte is taken below, so the limit cannot fall
    // between the two bytes.
    ++chars;
    text += c;
    // A double-byte character goes whole.
    if (static_cast<unsigned char>(c) >= 0x81 && at + 1 < page.size()) text += page[++at];
  }
  return text;
}

}  // namespace

std::string MemberListAddress(const Settings& settings) {
  return "http://" + settings.crmHost + "/member/memberList.htm";
}

std::string BuyerTradeCardAddress(const Settings& settings, const std::string& loginName,
                                  const std::string& buyerWangwangId) {
  return TradeCardAddress(settings, loginName, UrlEncode(buyerWangwangId, true));
}

std::string ReferenceTradeCardAddress(const Settings& settings, const std::string& loginName) {
  // Settings are written in UTF-8; the account goes out in its local form.
  return TradeCardAddress(settings, loginName, UrlEncode(Utf8ToLocal(settings.referenceAccount), false));
}

std::string MemberUpdateAddress(const Settings& settings, const std::string& buyerId,
                                const std::string& crmToken, const std::string& buyerWangwangId) {
  // `buyerId` and `crmToken` are joined in unescaped, and a "&" in either would begin another
  // parameter. BuyerIdOnCard and IsTokenShaped are the checks that rule this out. The name is
  // encoded as UTF-8 to agree with the _input_charset sent along with it.
  return "http://" + settings.ecrmHost + "/wangwang/updateMemberInfo.do?buyerId=" + buyerId +
         "&_tb_token_=" + crmToken + "&_input_charset=UTF-8&name=" +
         UrlEncodeUtf8(buyerWangwangId, false) + "&callBack=" + kMemberUpdateCallback;
}

std::string MemberGroupAddress(const Settings& settings, const std::string& buyerId,
                               const std::string& crmToken, const std::string& groupingId) {
  return "http://" + settings.crmHost +
         "/member/resultMessage.htm?action=member/memberAction&event_submit_doAddMemberGroup=anything"
         "&buyerId=" + buyerId + "&_tb_token_=" + crmToken + "&groupingId=" + groupingId;
}

Bytes RequestFromMarketplace(const CrmContext& context, const std::string& address, WebCall call) {
  // The context's deadline wins over the one in `call`, which stands only when the context sets
  // none. `call` is a copy, so the caller's own is unchanged.
  call.timeoutSeconds = context.requestTimeoutSeconds.value_or(call.timeoutSeconds);
  WebAnswer answer = RequestWeb(address, call);
  return answer.complete ? std::move(answer.body) : Bytes();
}

// The cut text is returned unchecked; IsTokenShaped must pass it before it is relied on as a
// token.
std::string CrmTokenOnPage(const std::string& memberListPage) {
  return TextAfterMarker(memberListPage, 1, "submit_doAddGroup", "token_=", "\">");
}

std::string TagListOnPage(const std::string& memberListPage) {
  return TextAfterMarker(memberListPage, 0, "tt-data-label=", "\"", "\"");
}

bool IsTokenShaped(const std::string& token) {
  if (token.empty()) return false;
  for (const char c : token) {
    // Plain range comparisons give the same result in every locale, and bytes of double-byte text
    // that are negative as char simply fail them.
    const bool shaped =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!shaped) return false;
  }
  return true;
}

std::string BuyerIdOnCard(const std::string& tradeCardPage) {
  std::string buyerId = TextAfterMarker(tradeCardPage, 0, "data-buyerId=", "\"", "\">");
  return IsDigits(buyerId) ? buyerId : std::string();
}

std::string GroupingIdOfTag(const std::string& tagItem) {
  const std::size_t separator = tagItem.rfind("&*");
  if (separator == std::string::npos) return {};
  const std::size_t begin = separator + 2;
  // For "A&*B&*123|" the last separator is at 4, `begin` is 6 and the bar is at 9, so three
  // characters, "123", are taken. Without a bar the length becomes huge and substr stops at the
  // end of the text. `begin` is at most the text's size, so substr cannot throw.
  std::string groupingId = tagItem.substr(begin, tagItem.find('|', begin) - begin);
  return IsDigits(groupingId) ? groupingId : std::string();
}

// GroupingIdOfTag reads this form back, so the two must change together: "VIP" with "123" gives
// "VIP&*123|".
std::string TagItemText(const TagChoice& tag) { return tag.name + "&*" + tag.id + "|"; }

TagChoice SelectedTag(const ComboControl& tagBox) {
  const ComboControl::Item item = tagBox.CurrentItem();
  return TagChoice{item.tag.name, GroupingIdOfTag(item.text)};
}

MarketplaceAnswer RequestDuringRun(const CrmContext& context, const std::string& address, WebCall call) {
  call.timeoutSeconds = context.requestTimeoutSeconds.value_or(call.timeoutSeconds);
  // The redirect itself has to come back, since its status and target are what the sign-in test
  // below looks at.
  call.followRedirects = false;
  WebAnswer web = RequestWeb(address, call);
  MarketplaceAnswer answer;
  answer.complete = web.complete;
  answer.status = web.status;
  // A redirect to another host leaves this false but keeps its 3xx status, so the 2xx checks still
  // refuse it as a success.
  answer.signInPage =
      web.status >= 300 && web.status < 400 && PointsAtLoginHost(web.redirectTarget, context.settings.loginHost);
  answer.body = std::move(web.body);
  return answer;
}

bool PointsAtLoginHost(const std::string& redirectTarget, const std::string& loginHost) {
  return UrlIsOnHost(redirectTarget, loginHost);
}

MemberUpdateOutcome ClassifyMemberUpdate(const MarketplaceAnswer& answer) {
  if (answer.signInPage) return MemberUpdateOutcome::kSignedOut;
  const std::string raw = BytesToText(answer.body);
  const std::string decoded = UrlDecode(raw);
  const CrmTexts& texts = Texts();
  // Both markers are looked for before completeness and status: an answer with status 500 that
  // holds the restricted text is kRestricted, not kFailed.
  if (ContainsText(decoded, texts.wrongParameters)) return MemberUpdateOutcome::kWrongParameters;
  if (ContainsText(decoded, texts.restricted)) return MemberUpdateOutcome::kRestricted;
  if (!answer.complete || !Is2xx(answer.status) || !CallsBack(raw, kMemberUpdateCallback)) {
    return MemberUpdateOutcome::kFailed;
  }
  if (ContainsText(decoded, texts.addFailedMarker)) return MemberUpdateOutcome::kFailed;
  return MemberUpdateOutcome::kAdded;
}

bool TagAdded(const MarketplaceAnswer& answer) {
  return answer.complete && Is2xx(answer.status) && ContainsText(BytesToText(answer.body), Texts().tagAddedMarker);
}

bool IsMarketplacePage(const MarketplaceAnswer& answer) {
  const std::string body = BytesToText(answer.body);
  return ContainsText(body, "<html", true) || ContainsText(body, "<body", true);
}

// Three results to tell apart: nullopt without the callback, an empty string when the callback is
// there but no "msg", otherwise the message. Without a closing quote the message runs to the end
// of the answer.
std::optional<std::string> MemberUpdateMessage(const MarketplaceAnswer& answer) {
  const std::string raw = BytesToText(answer.body);
  if (!CallsBack(raw, kMemberUpdateCallback)) return std::nullopt;
  const std::string decoded = UrlDecode(raw);
  const std::string key = "\"msg\":\"";
  const std::size_t begin = decoded.find(key);
  if (begin == std::string::npos) return std::string();
  const std::size_t from = begin + key.size();
  const std::size_t end = decoded.find('"', from);
  return decoded.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string MemberGroupMessage(const MarketplaceAnswer& answer) {
  const std::string page = BytesToText(answer.body);
  // The head holds the title and the style, which are no message.
  const int body = FindText(page, "<body", 1, true);
  // FindText counts from 1 and gives -1 for no match, hence the subtraction: in "<html><body>Hi"
  // it returns 7 and the cut starts at 6. PageText then drops the body tag itself.
  return PageText(body == -1 ? page : page.substr(static_cast<std::size_t>(body - 1)));
}

// Not the opposite of TagAdded: both are false for a cut-off or non-2xx answer, and they can never
// both be true.
bool TagRefused(const MarketplaceAnswer& answer) {
  return answer.complete && Is2xx(answer.status) && !ContainsText(BytesToText(answer.body), Texts().tagAddedMarker);
}

}  // namespace marlowen
