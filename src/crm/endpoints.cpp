#include "crm/endpoints.h"

#include "crm/crm_texts.h"
#include "web/web.h"

namespace marlowen {

namespace {

std::string TradeCardAddress(const Settings& settings, const std::string& loginName,
                             const std::string& encodedAccount) {
  return "http://" + settings.tradeCardHost +
         "/tradecard/nameCard.htm?spm=989.1000764.1000416.1.p68zKG&loginId=cntaobao" +
         UrlEncode(loginName, false) + "&uid=cntaobao" + encodedAccount +
         "&ver=7.20.35T&queryOrderCount=0";
}

std::string Cut(const std::string& text, int start, const std::string& anchor,
                const std::string& left, const std::string& right) {
  return ExtractBetween(text, start, anchor, left, true, right, true, false);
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
  return "http://" + settings.ecrmHost + "/wangwang/updateMemberInfo.do?buyerId=" + buyerId +
         "&_tb_token_=" + crmToken + "&_input_charset=UTF-8&name=" +
         UrlEncodeUtf8(buyerWangwangId, false) + "&callBack=jsonp43";
}

std::string MemberGroupAddress(const Settings& settings, const std::string& buyerId,
                               const std::string& crmToken, const std::string& groupingId) {
  return "http://" + settings.crmHost +
         "/member/resultMessage.htm?action=member/memberAction&event_submit_doAddMemberGroup=anything"
         "&buyerId=" + buyerId + "&_tb_token_=" + crmToken + "&groupingId=" + groupingId;
}

Bytes AskMarketplace(const CrmContext& context, const std::string& address, WebRequestOptions options) {
  bool complete = false;
  options.timeoutSeconds = context.requestTimeoutSeconds;
  options.complete = &complete;
  Bytes answer = WebRequest(address, options);
  return complete ? answer : Bytes();
}

std::string CutCrmToken(const std::string& memberListPage) {
  return Cut(memberListPage, 1, "submit_doAddGroup", "token_=", "\">");
}

std::string CutTagList(const std::string& memberListPage) {
  return Cut(memberListPage, 0, "tt-data-label=", "\"", "\"");
}

std::string CutBuyerId(const std::string& tradeCardPage) {
  return Cut(tradeCardPage, 0, "data-buyerId=", "\"", "\">");
}

std::string CutGroupingId(const std::string& tagItem) { return Cut(tagItem, 0, "&", "*", "|"); }

MemberUpdateOutcome ClassifyMemberUpdate(const Bytes& body) {
  const std::string raw = BytesToText(body);
  if (raw.empty() || raw == TimeoutMessage) return MemberUpdateOutcome::kFailed;
  const std::string answer = UrlDecode(raw);
  const CrmTexts& texts = Texts();
  if (ContainsText(answer, texts.wrongParameters)) return MemberUpdateOutcome::kWrongParameters;
  if (ContainsText(answer, texts.restricted)) return MemberUpdateOutcome::kRestricted;
  if (ContainsText(answer, texts.addFailedMarker)) return MemberUpdateOutcome::kFailed;
  return MemberUpdateOutcome::kAdded;
}

bool TagAdded(const std::string& memberGroupAnswer) {
  return ContainsText(memberGroupAnswer, Texts().tagAddedMarker);
}

}  // namespace marlowen
