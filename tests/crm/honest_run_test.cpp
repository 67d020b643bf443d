// Runs that report only what happened: member updates that do not prove success, a
// session that lapses mid-run, and pages that try to change what the seller's requests do.

#include <thread>

#include "crm/endpoints.h"
#include "crm_fixture.h"

namespace marlowen::test {
namespace {

using namespace std::chrono_literals;
using standin::MemberUpdateAnswer;

struct UpdateAnswerCase {
  const char* name;
  int status;
  std::string body;        // empty: the stand-in's own answer
  const char* addStatus;   // UTF-8; empty: left empty (a back-off)
};

void PrintTo(const UpdateAnswerCase& c, std::ostream* os) { *os << c.name; }

class MemberUpdateAnswers : public CrmFixture, public ::testing::WithParamInterface<UpdateAnswerCase> {};

TEST_P(MemberUpdateAnswers, OnlyAWholeJsonpAnswerCountsAsAdded) {
  const UpdateAnswerCase& c = GetParam();
  SignIn();
  SelectTag("VIP会员&*1002|");
  AddBuyers({"m0"});
  server_.Configure([&](standin::MarketplaceOptions& o) {
    o.updateStatus = c.status;
    o.updateBody = c.body;
  });
  RunToEnd();
  EXPECT_EQ(Cell(0, 2), Local(c.addStatus));
  const bool added = std::string(c.addStatus) == "添加成功";
  EXPECT_EQ(controls_.addedCount.Text(), added ? Local("已添加1个") : "");
  EXPECT_EQ(Cell(0, 3), Local("标签成功"));  // the tag step runs all the same
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MemberUpdateAnswers,
    ::testing::Values(
        UpdateAnswerCase{"Jsonp", 0, "", "添加成功"},
        UpdateAnswerCase{"JsonpAfterBlanks", 200, "\r\n  jsonp43 ({\"success\":true})", "添加成功"},
        UpdateAnswerCase{"ServerError", 500, "", "添加失败"},
        UpdateAnswerCase{"NotFound", 404, "<html><body>404</body></html>", "添加失败"},
        UpdateAnswerCase{"GatewayPage", 200, "<html><body>502 Bad Gateway</body></html>", "添加失败"},
        UpdateAnswerCase{"AnotherCallback", 200, "jsonp99({\"success\":true})", "添加失败"},
        // A back-off marker still backs off, whatever the status.
        UpdateAnswerCase{"RestrictedErrorPage", 503, "<html>%E8%AE%BF%E9%97%AE%E5%8F%97%E9%99%90</html>", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A cut-off answer that already shows "访问受限" backs off; one cut before any marker fails.
TEST_F(CrmFixture, ACutOffMemberUpdateBacksOffOnlyOnAMarker) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  SetRule("limited", {.update = MemberUpdateAnswer::kRestricted});
  AddBuyers({"limited", "plain"});
  controls_.threadCount.SetText("1");
  // The restricted answer is cut right after its marker; the plain one in its message.
  server_.Configure([](standin::MarketplaceOptions& o) {
    o.faults[kMemberUpdate] = {standin::AnswerFault::kTruncated, "%E9%99%90"};
  });
  RunToEnd();
  EXPECT_EQ(Cell(0, 2), "");
  EXPECT_EQ(Cell(1, 2), Local("添加失败"));
  EXPECT_EQ(Cell(0, 3), Local("标签成功"));
}

// The session lapses after the token fetch and two rows: the run claims nothing more, the
// seller is told to sign in again, and "继续添加" afterwards works exactly the rest.
TEST_F(CrmFixture, ALapsedSessionStopsTheRunAndContinueFinishesIt) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  const std::vector<std::string> buyers = {"l0", "l1", "l2", "l3", "l4", "l5"};
  AddBuyers(buyers);
  controls_.threadCount.SetText("1");
  // The member list, then a member update and a member group per row.
  server_.Configure([](standin::MarketplaceOptions& o) { o.sessionRequests = 1 + 2 * 2; });
  StartRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("登录已失效，请在“登录”页重新登录后再开始添加", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(desktop_.Boxes(),
            (std::vector<std::string>{"成功获取权限", "登录已失效，请在“登录”页重新登录后再开始添加"}));
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
    EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
  }
  // Row 2's member update met the sign-in page: nothing was written, nothing was counted,
  // and no row after it was begun.
  for (int row = 2; row < 6; ++row) {
    EXPECT_EQ(Cell(row, 2), "") << row;
    EXPECT_EQ(Cell(row, 3), "") << row;
  }
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加2个"));
  EXPECT_EQ(server_.TargetsFor(kTradeCard).size(), 3u);
  EXPECT_EQ(server_.TargetsFor(kMemberGroup).size(), 2u);
  EXPECT_FALSE(CurrentRunProgress(context_).running);

  server_.Configure([](standin::MarketplaceOptions& o) { o.sessionRequests = 0; });
  SignIn();
  ContinueRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  const auto cards = server_.TargetsFor(kTradeCard);
  ASSERT_EQ(cards.size(), 7u);
  for (int row = 2; row < 6; ++row) {
    EXPECT_NE(cards[row + 1].find("&uid=cntaobao" + buyers[row] + "&"), std::string::npos) << cards[row + 1];
    EXPECT_EQ(Cell(row, 2), Local("添加成功")) << row;
    EXPECT_EQ(Cell(row, 3), Local("标签成功")) << row;
  }
  EXPECT_EQ(controls_.addedCount.Text(), Local("已添加6个"));
}

// The member group meets the sign-in page: its row is marked "标签失败" for "重试失败", and
// a lapsed session never counts towards the full-tag stop.
TEST_F(CrmFixture, ALapsedSessionAtTheTagStepLeavesTheRowToRetry) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  AddBuyers({"g0", "g1", "g2", "g3", "g4", "g5"});
  for (const char* refused : {"g1", "g2", "g3"}) SetRule(refused, {.tagRefused = true});
  controls_.threadCount.SetText("1");
  server_.Configure([](standin::MarketplaceOptions& o) { o.sessionRequests = 1 + 2 * 4 + 1; });
  StartRun(context_);
  ASSERT_TRUE(desktop_.WaitForBoxes("登录已失效，请在“登录”页重新登录后再开始添加", 1, 60s));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));
  EXPECT_EQ(Cell(4, 2), Local("添加成功"));
  EXPECT_EQ(Cell(4, 3), Local("标签失败"));
  EXPECT_EQ(Cell(5, 2), "");
  EXPECT_NE(controls_.statusLine.Text(), Local("差不多满五千了，换个店铺吧"));
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->liveWorkers, 0);
}

// The marketplace sends a lapsed session to its sign-in host, whose name the Location line
// may write in any of its forms. The redirect is never followed, so the host need not exist.
TEST_F(CrmFixture, ASignInRedirectIsKnownWhateverFormTheLoginHostTakes) {
  context_.settings.loginHost = "login.taobao.com";
  struct Case {
    const char* location;
    bool signInPage;
  } cases[] = {
      {"https://login.taobao.com/member/login.jhtml?redirect=x", true},
      {"HTTPS://LOGIN.Taobao.COM/member/login.jhtml", true},
      {"https://login.taobao.com./member/login.jhtml", true},
      {"https://x@login.taobao.com/member/login.jhtml", true},
      {"https://user:pw@Login.Taobao.com.:443/member/login.jhtml", true},
      {"http://login.taobao.com:80/member/login.jhtml", true},
      // Without a scheme of its own: the scheme of the address asked for.
      {"//login.taobao.com/member/login.jhtml", true},
      {"https://login.taobao.com:8443/member/login.jhtml", false},
      {"https://login.taobao.com.evil.example/member/login.jhtml", false},
      {"https://login.taobao.com@evil.example/member/login.jhtml", false},
      // A path only: the host that was asked, which is not the sign-in host.
      {"/member/login.jhtml", false},
  };
  // Without a session every member update is sent to the sign-in address.
  for (const Case& c : cases) {
    server_.Configure([&](standin::MarketplaceOptions& o) { o.signInAddress = c.location; });
    const MarketplaceAnswer answer =
        RequestDuringRun(context_, MemberUpdateAddress(context_.settings, "3000001", kToken, "m0"), {});
    EXPECT_EQ(answer.status, 302) << c.location;
    EXPECT_EQ(answer.signInPage, c.signInPage) << c.location;
    EXPECT_EQ(ClassifyMemberUpdate(answer) == MemberUpdateOutcome::kSignedOut, c.signInPage) << c.location;
  }
}

// A trade card that carries query text in its buyer ID: nothing of it reaches an address.
TEST_F(CrmFixture, ATamperedTradeCardChangesNoRequest) {
  SignIn();
  SelectTag("VIP会员&*1002|");
  SetRule("evil", {.cardBuyerId = "42&groupingId=666&event_submit_doDeleteMember=1&x="});
  AddBuyers({"evil"});
  RunToEnd();
  for (const char* path : {kMemberUpdate, kMemberGroup}) {
    const auto targets = server_.TargetsFor(path);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_NE(targets[0].find("buyerId=&_tb_token_="), std::string::npos) << targets[0];
    EXPECT_EQ(targets[0].find("42"), std::string::npos) << targets[0];
    EXPECT_EQ(targets[0].find("doDeleteMember"), std::string::npos) << targets[0];
    EXPECT_EQ(targets[0].find("666"), std::string::npos) << targets[0];
  }
  EXPECT_EQ(Cell(0, 2), Local("添加失败"));
}

// A tag whose name holds "&" and "*" is filed under its own ID.
TEST_F(CrmFixture, ATagNamedWithAmpersandAndStarGoesOutUnderItsOwnId) {
  SignIn();
  SelectTag("满199&减*20&*1002|");
  AddBuyers({"t0"});
  RunToEnd();
  const auto groups = server_.TargetsFor(kMemberGroup);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_TRUE(groups[0].ends_with("&groupingId=1002")) << groups[0];
  EXPECT_EQ(Cell(0, 3), Local("标签成功"));
}

class TokenShapes : public CrmFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(TokenShapes, ATokenThatIsNoTokenFailsTheStart) {
  server_.Configure([](standin::MarketplaceOptions& o) { o.token = GetParam(); });
  SignIn();
  SelectTag("VIP会员&*1002|");
  AddBuyers({"k0"});
  StartRun(context_);
  EXPECT_EQ(desktop_.Boxes(), std::vector<std::string>{"获取权限失败"});
  EXPECT_TRUE(WaitForRunThreads(context_, 0));
  EXPECT_TRUE(server_.TargetsFor(kTradeCard).empty());
  std::lock_guard lock(context_.batch->lock);
  EXPECT_EQ(context_.batch->crmToken, "");
}

INSTANTIATE_TEST_SUITE_P(Pages, TokenShapes,
                         ::testing::Values("tok&groupingId=666", "tok%26x", "tok x", "tok#frag"));

}  // namespace
}  // namespace marlowen::test
