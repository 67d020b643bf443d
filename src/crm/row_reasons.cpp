/*
 * Words the reason why a step of a row failed, and sums such reasons up in a line. The functions
 * that take an answer return an empty text when their step worked; otherwise they look at how the
 * answer arrived before they judge what it says. A reason is a kind, sometimes followed by a
 * full-width colon and a message, and ReasonKind and ReasonMessage split it there again.
 */
#include "crm/row_reasons.h"

#include <algorithm>

#include "text/bytes.h"
#include "text/find_text.h"
#include "text/code_page.h"
#include "web/web_request.h"

namespace marlowen {

namespace {

bool Is2xx(int status) { return status >= 200 && status < 300; }

// ReasonKind cuts at the first such colon, so `word` must not contain one itself.
std::string WithMessage(const std::string& word, const std::string& message) {
  return message.empty() ? word : word + Utf8ToLocal("：") + message;
}

}  // namespace

const ReasonWords& Reasons() {
  // Filled by position, so the order here must match the members of ReasonWords. The conversion to
  // local text happens once, at the first call.
  static const ReasonWords words = {
      Utf8ToLocal("无应答"),     Utf8ToLocal("连接中断"), Utf8ToLocal("应答不完整"), Utf8ToLocal("应答无法识别"),
      Utf8ToLocal("淘宝出错"),   Utf8ToLocal("登录已失效"), Utf8ToLocal("访问受限"), Utf8ToLocal("参数不正确"),
      Utf8ToLocal("标签已满"),   Utf8ToLocal("找不到买家"), Utf8ToLocal("淘宝拒绝"),
  };
  return words;
}

std::string TransportReason(const MarketplaceAnswer& answer) {
  const ReasonWords& words = Reasons();
  if (answer.signInPage) return words.signedOut;
  if (answer.complete) return Is2xx(answer.status) ? std::string() : WithMessage(words.serverError, "HTTP " + std::to_string(answer.status));
  // A status without a whole answer means the body broke off. With status 0 the body is compared
  // with TimeoutMessage to tell a timeout from a failed connection.
  if (answer.status != 0) return words.cutAnswer;
  return BytesToText(answer.body) == TimeoutMessage ? words.noAnswer : words.noConnection;
}

std::string CardReason(const MarketplaceAnswer& card, const std::string& buyerId) {
  if (!buyerId.empty()) return {};
  if (std::string onTheWay = TransportReason(card); !onTheWay.empty()) return onTheWay;
  // The card arrived whole with a 2xx status here, yet gave no ID: an HTML page means the buyer
  // was not found, anything else is garbled.
  return IsMarketplacePage(card) ? Reasons().buyerNotFound : Reasons().garbled;
}

std::string MemberUpdateReason(const MarketplaceAnswer& update, MemberUpdateOutcome outcome) {
  const ReasonWords& words = Reasons();
  switch (outcome) {
    case MemberUpdateOutcome::kAdded: return {};
    case MemberUpdateOutcome::kSignedOut: return words.signedOut;
    case MemberUpdateOutcome::kWrongParameters: return words.wrongParameters;
    case MemberUpdateOutcome::kRestricted: return words.restricted;
    // kFailed covers several cases, which the code below the switch tells apart: transport first,
    // then a missing callback, then a refusal.
    case MemberUpdateOutcome::kFailed: break;
  }
  if (std::string onTheWay = TransportReason(update); !onTheWay.empty()) return onTheWay;
  const std::optional<std::string> message = MemberUpdateMessage(update);
  return message ? WithMessage(words.refused, *message) : words.garbled;
}

std::string MemberGroupReason(const MarketplaceAnswer& group) {
  if (TagAdded(group)) return {};
  if (std::string onTheWay = TransportReason(group); !onTheWay.empty()) return onTheWay;
  if (!IsMarketplacePage(group)) return Reasons().garbled;
  return WithMessage(Reasons().refused, MemberGroupMessage(group));
}

std::string ReasonKind(const std::string& reason) {
  const int colon = FindText(reason, Utf8ToLocal("："));
  // FindText counts from 1, so the colon itself is left out: "淘宝出错：HTTP 502" gives "淘宝出错". Later
  // colons stay in the message.
  return colon == -1 ? reason : reason.substr(0, static_cast<std::size_t>(colon - 1));
}

// The message keeps its leading colon, so kind and message joined give the whole reason back.
std::string ReasonMessage(const std::string& reason) { return reason.substr(ReasonKind(reason).size()); }

std::string ReasonsLine(std::vector<ReasonCount> counts) {
  // Largest count first, equal counts in the order given: 无应答 2 and 访问受限 5 become "访问受限5个，无应答2个".
  std::stable_sort(counts.begin(), counts.end(),
                   [](const ReasonCount& a, const ReasonCount& b) { return a.rows > b.rows; });
  std::string line;
  for (const ReasonCount& count : counts) {
    if (count.rows <= 0 || count.kind.empty()) continue;
    if (!line.empty()) line += Utf8ToLocal("，");
    line += count.kind + std::to_string(count.rows) + Utf8ToLocal("个");
  }
  return line;
}

}  // namespace marlowen
