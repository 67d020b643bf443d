// The marketplace's exchanges byte for byte, the texts read out of the answers, and the
// thread-count reading.

#include <gtest/gtest.h>

#include "crm/batch_state.h"
#include "crm/endpoints.h"
#include "support/texts.h"
#include "text/bytes.h"
#include "web/web_request.h"

namespace marlowen {
namespace {

using test::Local;

Settings Hosts() {
  Settings settings;
  settings.crmHost = "crm.example";
  settings.ecrmHost = "ecrm.example";
  settings.tradeCardHost = "card.example";
  settings.referenceAccount = "参考号";
  return settings;
}

TEST(CrmAddresses, AreBuiltByteForByte) {
  const Settings s = Hosts();
  struct Case {
    std::string built;
    std::string expected;
  } cases[] = {
      {MemberListAddress(s), "http://crm.example/member/memberList.htm"},
      // The login name is escaped byte by byte; the buyer keeps its letters and digits.
      {BuyerTradeCardAddress(s, "ab", "x_1"),
       "http://card.example/tradecard/nameCard.htm?spm=989.1000764.1000416.1.p68zKG"
       "&loginId=cntaobao%61%62&uid=cntaobaox%5F1&ver=7.20.35T&queryOrderCount=0"},
      // A Chinese buyer on the trade card goes out in GBK: two escapes per character.
      {BuyerTradeCardAddress(s, Local("卖"), Local("张三")),
       "http://card.example/tradecard/nameCard.htm?spm=989.1000764.1000416.1.p68zKG"
       "&loginId=cntaobao%C2%F4&uid=cntaobao%D5%C5%C8%FD&ver=7.20.35T&queryOrderCount=0"},
      // The reference account is escaped byte by byte in its local form.
      {ReferenceTradeCardAddress(s, "ab"),
       "http://card.example/tradecard/nameCard.htm?spm=989.1000764.1000416.1.p68zKG"
       "&loginId=cntaobao%61%62&uid=cntaobao%B2%CE%BF%BC%BA%C5&ver=7.20.35T&queryOrderCount=0"},
      {MemberUpdateAddress(s, "2233", "tk", "ab"),
       "http://ecrm.example/wangwang/updateMemberInfo.do?buyerId=2233&_tb_token_=tk"
       "&_input_charset=UTF-8&name=%61%62&callBack=jsonp43"},
      // The member update takes the buyer in UTF-8: three escapes per Chinese character.
      {MemberUpdateAddress(s, "2233", "tk", Local("张三")),
       "http://ecrm.example/wangwang/updateMemberInfo.do?buyerId=2233&_tb_token_=tk"
       "&_input_charset=UTF-8&name=%E5%BC%A0%E4%B8%89&callBack=jsonp43"},
      // Empty values still go in as empty values.
      {MemberUpdateAddress(s, "", "", ""),
       "http://ecrm.example/wangwang/updateMemberInfo.do?buyerId=&_tb_token_="
       "&_input_charset=UTF-8&name=&callBack=jsonp43"},
      {MemberGroupAddress(s, "2233", "tk", "1001"),
       "http://crm.example/member/resultMessage.htm?action=member/memberAction"
       "&event_submit_doAddMemberGroup=anything&buyerId=2233&_tb_token_=tk&groupingId=1001"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(CrmMarkers, CutWhatTheAnswersCarry) {
  struct Case {
    std::string got;
    std::string expected;
  } cases[] = {
      {CrmTokenOnPage("<a href=\"x?event_submit_doAddGroup=1&_tb_token_=e3f9a\">new</a>"), "e3f9a"},
      // Without a closing quote and bracket the token runs to the end of the page.
      {CrmTokenOnPage("submit_doAddGroup&_tb_token_=e3f9a and more"), "e3f9a and more"},
      // A token before the anchor is not the one.
      {CrmTokenOnPage("token_=early\"> submit_doAddGroup token_=late\">"), "late"},
      {CrmTokenOnPage(""), ""},
      {TagListOnPage("<div tt-data-label=\"11:Old|22:New\"></div>"), "11:Old|22:New"},
      {TagListOnPage(""), ""},
      {BuyerIdOnCard("<div data-buyerId=\"2233\">name</div>"), "2233"},
      {BuyerIdOnCard("<div data-buyerid=\"2233\">"), "2233"},  // case is ignored
      {BuyerIdOnCard("<div class=\"card\">name</div>"), ""},
      // A buyer ID is digits: anything else is none, and never reaches an address.
      {BuyerIdOnCard("<div data-buyerId=\"42&groupingId=666&event_submit_doDeleteMember=1&x=\">"), ""},
      {BuyerIdOnCard("<div data-buyerId=\"42 \">"), ""},
      {BuyerIdOnCard("<div data-buyerId=\"-42\">"), ""},
      {BuyerIdOnCard("<div data-buyerId=\"\">"), ""},
      {GroupingIdOfTag("VIP&*123|"), "123"},
      {GroupingIdOfTag(Local("老客户&*1001|")), "1001"},
      // Tag names holding "&", "*" or both: the ID is what follows the last "&*".
      {GroupingIdOfTag(Local("满199&减*20&*1002|")), "1002"},
      {GroupingIdOfTag("A&B*x&*9|"), "9"},
      {GroupingIdOfTag("R&D&*77|"), "77"},
      {GroupingIdOfTag("**VIP**&*78|"), "78"},
      {GroupingIdOfTag("a&*b&*79|"), "79"},
      {GroupingIdOfTag("VIP&*12"), "12"},  // the terminator lost
      // No "&*", or an ID that is not digits: none.
      {GroupingIdOfTag("VIP|"), ""},
      {GroupingIdOfTag("VIP&*12&x=1|"), ""},
      {GroupingIdOfTag(""), ""},
      // An entry made from a tag gives its ID back, whatever the name holds.
      {TagItemText({Local("满199&减*20"), "1002"}), Local("满199&减*20&*1002|")},
      {GroupingIdOfTag(TagItemText({"R&D&*7|", "77"})), "77"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(CrmMarkers, OnlyATokenShapedTokenIsOne) {
  for (const char* token : {"e3f9a", "A-b_9", "x"}) EXPECT_TRUE(IsTokenShaped(token)) << token;
  for (const char* token : {"", "e3f9a and more", "a&groupingId=1", "a%26b", "a\"", "tok\r\n"}) {
    EXPECT_FALSE(IsTokenShaped(token)) << token;
  }
}

std::string Escaped(const std::string& utf8) {
  std::string escaped;
  for (unsigned char c : utf8) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    escaped += hex;
  }
  return escaped;
}

MarketplaceAnswer Whole(const std::string& body, int status = 200) {
  return {TextToBytes(body), true, status, false};
}

std::string Jsonp(const std::string& utf8Message) { return "jsonp43({\"msg\":\"" + Escaped(utf8Message) + "\"})"; }

TEST(CrmMarkers, MemberUpdateAnswersAreClassedInOrder) {
  using O = MemberUpdateOutcome;
  MarketplaceAnswer cutRestricted = Whole("jsonp43({\"msg\":\"" + Escaped("访问受限"));
  cutRestricted.complete = false;
  MarketplaceAnswer cutSaved = Whole("jsonp43({\"msg\":\"" + Escaped("会员信息已保存"));
  cutSaved.complete = false;
  MarketplaceAnswer signIn = Whole(Jsonp("会员信息已保存"), 302);
  signIn.signInPage = true;
  MarketplaceAnswer timedOut = Whole(TimeoutMessage);
  timedOut.complete = false;
  timedOut.status = 0;
  struct Case {
    const char* name;
    MarketplaceAnswer answer;
    O expected;
  } cases[] = {
      {"wrong parameters", Whole(Jsonp("参数不正确")), O::kWrongParameters},
      {"restricted", Whole(Jsonp("访问受限")), O::kRestricted},
      // Only the escaped form holds the failure text: the answer is decoded before the search.
      {"failed", Whole(Jsonp("添加会员信息失败")), O::kFailed},
      {"added", Whole(Jsonp("会员信息已保存")), O::kAdded},
      {"blanks around the callback", Whole(" \r\n jsonp43 \t(" + Jsonp("会员信息已保存").substr(8)), O::kAdded},
      {"any 2xx", Whole(Jsonp("会员信息已保存"), 204), O::kAdded},
      // More than one marker: the first of the order wins.
      {"restricted before failed", Whole(Jsonp("访问受限 添加会员信息失败")), O::kRestricted},
      {"wrong parameters first", Whole(Jsonp("添加会员信息失败 参数不正确")), O::kWrongParameters},
      // A back-off marker counts in an answer cut off after it; nothing else does.
      {"cut after restricted", cutRestricted, O::kRestricted},
      {"cut before the end", cutSaved, O::kFailed},
      // Nothing says the member was added.
      {"empty", Whole(""), O::kFailed},
      {"timed out", timedOut, O::kFailed},
      {"server error", Whole(Jsonp("会员信息已保存"), 500), O::kFailed},
      {"not found page", Whole("<html><body>404 Not Found</body></html>", 404), O::kFailed},
      {"gateway page", Whole("<html><body>502 Bad Gateway</body></html>"), O::kFailed},
      {"another callback", Whole("jsonp44" + Jsonp("会员信息已保存").substr(7)), O::kFailed},
      {"a longer callback name", Whole("jsonp430" + Jsonp("会员信息已保存").substr(7)), O::kFailed},
      {"the callback later in a page", Whole("<p>" + Jsonp("会员信息已保存")), O::kFailed},
      {"redirect elsewhere", Whole("", 302), O::kFailed},
      // Sent to the sign-in page: the session lapsed, whatever the body says.
      {"sign-in", signIn, O::kSignedOut},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyMemberUpdate(c.answer), c.expected) << c.name;
}

TEST(CrmMarkers, TagStepSucceedsOnlyOnAWholeAnswerWithItsMarker) {
  MarketplaceAnswer cut = Whole(Local("<div>添加标签成功</div>"));
  cut.complete = false;
  EXPECT_TRUE(TagAdded(Whole(Local("<div>添加标签成功</div>"))));
  EXPECT_FALSE(TagAdded(Whole(Local("<div>添加标签失败</div>"))));
  EXPECT_FALSE(TagAdded(Whole(Local("<div>添加标签成功</div>"), 500)));
  EXPECT_FALSE(TagAdded(cut));
  EXPECT_FALSE(TagAdded(Whole("")));
  EXPECT_FALSE(TagAdded(Whole(TimeoutMessage)));
}

TEST(ThreadCount, ReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"10", 10},      {Local("１０"), 10}, {Local("２"), 2},   {"  7", 7}, {"+3", 3}, {"-2", -2},
      {"4 threads", 4}, {"abc", 0},    {"", 0},        {" ", 0},   {Local("十"), 0},
      {"99999999999", 2147483647},
      // A double-byte character whose trail byte is A3 must not start a full-width digit.
      {std::string("\xB0\xA3") + "\xB1\xB0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadThreadCount(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace marlowen
