// The marketplace's exchanges byte for byte, the texts read out of the answers, and the
// thread-count reading.

#include <gtest/gtest.h>

#include "crm/batch_state.h"
#include "crm/endpoints.h"
#include "text/text.h"
#include "web/web.h"

namespace marlowen {
namespace {

std::string L(const std::string& utf8) { return Utf8ToLocal(utf8); }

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
      {BuyerTradeCardAddress(s, L("卖"), L("张三")),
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
      {MemberUpdateAddress(s, "2233", "tk", L("张三")),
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
      {CutCrmToken("<a href=\"x?event_submit_doAddGroup=1&_tb_token_=e3f9a\">new</a>"), "e3f9a"},
      // Without a closing quote and bracket the token runs to the end of the page.
      {CutCrmToken("submit_doAddGroup&_tb_token_=e3f9a and more"), "e3f9a and more"},
      // A token before the anchor is not the one.
      {CutCrmToken("token_=early\"> submit_doAddGroup token_=late\">"), "late"},
      {CutCrmToken(""), ""},
      {CutTagList("<div tt-data-label=\"11:Old|22:New\"></div>"), "11:Old|22:New"},
      {CutTagList(""), ""},
      {CutBuyerId("<div data-buyerId=\"2233\">name</div>"), "2233"},
      {CutBuyerId("<div data-buyerid=\"2233\">"), "2233"},  // case is ignored
      {CutBuyerId("<div class=\"card\">name</div>"), ""},
      {CutGroupingId("VIP&*123|"), "123"},
      {CutGroupingId(L("老客户&*1001|")), "1001"},
      // The first "*" after the first "&" decides, even inside a tag name.
      {CutGroupingId("A&B*x&*9|"), "x&*9"},
      {CutGroupingId(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(CrmMarkers, MemberUpdateAnswersAreClassedInOrder) {
  auto jsonp = [](const std::string& utf8) {
    std::string escaped;
    for (unsigned char c : utf8) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
    return TextToBytes("jsonp43({\"msg\":\"" + escaped + "\"})");
  };
  using O = MemberUpdateOutcome;
  struct Case {
    Bytes body;
    O expected;
  } cases[] = {
      {jsonp("参数不正确"), O::kWrongParameters},
      {jsonp("访问受限"), O::kRestricted},
      // Only the escaped form holds the failure text: the answer is decoded before the search.
      {jsonp("添加会员信息失败"), O::kFailed},
      {jsonp("会员信息已保存"), O::kAdded},
      // More than one marker: the first of the order wins.
      {jsonp("访问受限 添加会员信息失败"), O::kRestricted},
      {jsonp("添加会员信息失败 参数不正确"), O::kWrongParameters},
      // Nothing came back, or the deadline passed: nothing says the member was added.
      {Bytes{}, O::kFailed},
      {TextToBytes(TimeoutMessage), O::kFailed},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyMemberUpdate(c.body), c.expected) << BytesToText(c.body);
}

TEST(CrmMarkers, TagStepSucceedsOnlyOnItsMarker) {
  EXPECT_TRUE(TagAdded(L("<div>添加标签成功</div>")));
  EXPECT_FALSE(TagAdded(L("<div>添加标签失败</div>")));
  EXPECT_FALSE(TagAdded(""));
  EXPECT_FALSE(TagAdded(TimeoutMessage));
}

TEST(ThreadCount, ReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"10", 10},      {L("１０"), 10}, {L("２"), 2},   {"  7", 7}, {"+3", 3}, {"-2", -2},
      {"4 threads", 4}, {"abc", 0},    {"", 0},        {" ", 0},   {L("十"), 0},
      {"99999999999", 2147483647},
      // A double-byte character whose trail byte is A3 must not start a full-width digit.
      {std::string("\xB0\xA3") + "\xB1\xB0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadThreadCount(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace marlowen
