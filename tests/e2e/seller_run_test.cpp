// A seller's whole run through the real window, against the marketplace stand-in: sign in
// inside the clipped browser, import the sample buyer file, fetch the tags, pick one, set
// the thread count, start, confirm, and then read what the window and the marketplace
// were left with.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTableView>
#include <QWebEngineView>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "app/qt_backends/desktop_bus.h"
#include "app/widgets/browser.h"
#include "app/widgets/click_label.h"
#include "app/widgets/main_window.h"
#include "app/program/notice_popup.h"
#include "app/widgets/notice_window.h"
#include "pages.h"
#include "seller_session.h"
#include "support/texts.h"
#include "text/code_page.h"

namespace marlowen::e2e {
namespace {

using test::U;

// The buyer file's lines as the seller wrote them (GBK, one ID a line).
std::vector<std::string> BuyerLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<std::string> lines;
  for (QByteArray line : file.readAll().split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    lines.push_back(line.toStdString());
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The decoded query of a logged target.
std::map<std::string, std::string> Query(const std::string& target) {
  std::map<std::string, std::string> query;
  const std::size_t question = target.find('?');
  if (question == std::string::npos) return query;
  for (const QByteArray& pair : QByteArray::fromStdString(target.substr(question + 1)).split('&')) {
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0) continue;
    query[pair.left(equals).toStdString()] = standin::PercentDecode(pair.mid(equals + 1).toStdString());
  }
  return query;
}

constexpr const char* kSeller = "e2e-seller";
constexpr int kThreads = 4;

TEST(SellerRunTest, SignInImportTagAndRunThroughTheWindow) {
  // No session bus, settled as the program settles it when none is named.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  ConnectDesktopBuses(SettleDesktopBuses());
  ASSERT_FALSE(ConnectedSessionBus());
  const std::vector<std::string> ids = BuyerLines(QStringLiteral(MARLOWEN_SAMPLE_BUYERS));
  ASSERT_GE(ids.size(), 10u);
  // One buyer whose trade card shows no buyer ID: that row must end honestly failed.
  const std::string unknown = ids[2];
  standin::MarketplaceOptions market;
  market.buyers[LocalToUtf8(unknown)].unknown = true;
  SellerSession session(market, QuickPauses());
  ASSERT_EQ(session.SetupError(), "");
  MainWindow& window = session.Window();
  MainWindowControls& controls = session.Program().Controls();
  const std::string token = session.Market().Token();

  // The stand-in hands the CRM token only to a signed-in seller, so every request below
  // that carries it was made on the strength of the browser's session cookie.
  httplib::Client outsider("127.0.0.1", session.Market().Port());
  const httplib::Result anonymous = outsider.Get("/member/memberList.htm");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->body.find(token), std::string::npos);

  // Sign-in: clicks and keys into the form that the frame lets through.
  ASSERT_TRUE(session.SignIn(U(kSeller), U("any-password"))) << "no session cookie after the sign-in";
  ASSERT_TRUE(WaitFor(
      [&] {
        QString text;
        bool done = false;
        window.SignInBrowser()->page()->toPlainText([&](const QString& t) {
          text = t;
          done = true;
        });
        WaitFor([&] { return done; }, 2000);
        return text.contains(U(kSeller) + U("，您已登录"));
      },
      60000))
      << "the signed-in page does not greet the name typed into the form";

  // The work page: the seller's name, the buyer file through the menu and the dialog.
  session.TypeInto("编辑框1", U(kSeller));
  session.AnswerFileDialogWith(QStringLiteral(MARLOWEN_SAMPLE_BUYERS));
  ASSERT_TRUE(session.ChooseMenuItem(U("导入旺旺")));
  QAbstractItemModel* rows = window.BuyerList()->model();
  ASSERT_TRUE(WaitFor([&] { return rows->rowCount() == static_cast<int>(ids.size()); }, 60000))
      << rows->rowCount() << " rows shown";

  // The tags, and after them the maker's notice, which the stand-in's page switches on.
  ASSERT_TRUE(session.ChooseMenuItem(U("获取标签")));
  EXPECT_EQ(controls.tagBox.ItemCount(), 3);
  EXPECT_EQ(LocalToUtf8(controls.tagBox.ItemText(1)), "VIP会员&*1002|");
  NoticeWindow* notice = OpenNoticePopup();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->Title()->text(), U("Marlowen 演示"));
  QTest::mouseClick(notice->ClosePicture(), Qt::LeftButton);
  EXPECT_TRUE(WaitFor([] { return OpenNoticePopup() == nullptr; }, 60000));

  ASSERT_TRUE(session.PickTag(1));
  EXPECT_EQ(LocalToUtf8(controls.tagBox.CurrentText()), "VIP会员&*1002|");
  session.TypeInto("编辑框_线程", QString::number(kThreads));
  EXPECT_EQ(controls.threadCount.Text(), std::to_string(kThreads));

  // Start, confirm the granted rights, and wait for the end of the run. The seller turns
  // to another program meanwhile: the members wait until it is in front, as closing the
  // rights box may give the window the focus again.
  QWidget elsewhere;
  elsewhere.setWindowTitle(QStringLiteral("another program"));
  std::atomic<bool> away = false;
  session.Market().Configure([&away](standin::MarketplaceOptions& o) {
    o.beforeAnswer = [&away](const std::string& path) {
      while (path == "/wangwang/updateMemberInfo.do" && !away) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
  });
  BoxClicker boxes;
  ASSERT_TRUE(session.ChooseMenuItem(U("开始添加")));
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!boxes.Saw(U("成功获取权限"))) return false;
        elsewhere.show();
        elsewhere.activateWindow();
        return QApplication::activeWindow() == &elsewhere;
      },
      60000));
  away = true;
  ASSERT_TRUE(WaitFor([&] { return boxes.Saw(U("处理完毕")); }, 60000)) << boxes.Texts().join(" / ").toStdString();
  ASSERT_TRUE(WaitForRunThreads(session.Program().Crm(), 60000000));
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.Texts(), (QStringList{U("成功获取权限"), U("处理完毕")}));

  // Every row as the seller sees it in the list.
  const int known = static_cast<int>(ids.size()) - 1;
  for (int row = 0; row < rows->rowCount(); ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    auto cell = [&](int column) { return rows->index(row, column).data().toString(); };
    const bool added = ids[static_cast<std::size_t>(row)] != unknown;
    EXPECT_EQ(cell(0), QString::number(row + 1));
    EXPECT_EQ(cell(1).toStdString(), LocalToUtf8(ids[static_cast<std::size_t>(row)]));
    EXPECT_EQ(cell(2), added ? U("添加成功") : U("添加失败"));
    EXPECT_EQ(cell(3), added ? U("标签成功") : U("标签失败"));
  }
  EXPECT_EQ(window.findChild<QLabel*>(U("透明标签1"))->text(), U("已添加%1个").arg(known));
  // With no session bus the desktop was not told of the end (another window was in front);
  // the status line says so, in place of the warning that the
  // machine may sleep, which the first look at the ended run takes off the line.
  auto* statusLine = window.findChild<QLabel*>(U("透明标签3"));
  EXPECT_TRUE(WaitFor([&] { return statusLine->text() == U("处理完毕（桌面通知不可用）"); }, 60000))
      << statusLine->text().toStdString();
  // The bar counts the run's rows done, the unknown buyer's too; the label the members added.
  auto* progress = window.findChild<QProgressBar*>(U("进度条1"));
  EXPECT_EQ(progress->maximum(), static_cast<int>(ids.size()));
  EXPECT_EQ(progress->value(), static_cast<int>(ids.size()));

  // What reached the marketplace: one trade card, one member update and one member-group
  // add for each row, each with the token of the signed-in member list, and nothing else.
  standin::MarketplaceServer& stand = session.Market();
  // The hidden browser's visit is started and not waited for: it may come after the run.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const std::string& target : stand.TargetsFor("/tradecard/nameCard.htm")) {
          if (target.find("&uid=cntaobao%74%61") != std::string::npos) return true;
        }
        return false;
      },
      30000))
      << "the hidden browser never sent its trade card with every byte escaped";
  std::map<std::string, int> cards;  // GBK Wangwang ID -> trade cards asked for
  int referenceCards = 0;
  for (const std::string& target : stand.TargetsFor("/tradecard/nameCard.htm")) {
    const auto query = Query(target);
    EXPECT_EQ(query.at("loginId"), std::string("cntaobao") + kSeller) << target;
    const std::string account = query.at("uid").substr(std::string("cntaobao").size());
    if (account == "tarnwick") {
      ++referenceCards;  // the run's hidden browser
      // The browser sends every byte of both names escaped, as the address was built.
      EXPECT_NE(target.find("&loginId=cntaobao%65%32%65%2D%73%65%6C%6C%65%72&uid=cntaobao%74%61%72%6E%77%69%63%6B&"),
                std::string::npos)
          << target;
    } else {
      ++cards[account];
    }
  }
  EXPECT_EQ(referenceCards, 1);
  std::map<std::string, int> expectedCards;
  for (const std::string& id : ids) ++expectedCards[id];
  EXPECT_EQ(cards, expectedCards);

  std::map<std::string, std::string> buyerIdOf;  // UTF-8 Wangwang ID -> buyer ID
  const std::vector<std::string> updates = stand.TargetsFor("/wangwang/updateMemberInfo.do");
  EXPECT_EQ(updates.size(), ids.size());
  for (const std::string& target : updates) {
    const auto query = Query(target);
    EXPECT_EQ(query.at("_tb_token_"), token) << target;
    EXPECT_TRUE(buyerIdOf.emplace(query.at("name"), query.at("buyerId")).second) << "twice: " << target;
  }
  std::map<std::string, int> grouped;  // buyer ID -> member-group adds
  const std::vector<std::string> groups = stand.TargetsFor("/member/resultMessage.htm");
  EXPECT_EQ(groups.size(), ids.size());
  for (const std::string& target : groups) {
    const auto query = Query(target);
    EXPECT_EQ(query.at("_tb_token_"), token) << target;
    EXPECT_EQ(query.at("groupingId"), "1002") << target;
    ++grouped[query.at("buyerId")];
  }
  for (const std::string& id : ids) {
    SCOPED_TRACE(LocalToUtf8(id));
    const auto buyer = buyerIdOf.find(LocalToUtf8(id));
    ASSERT_NE(buyer, buyerIdOf.end());
    EXPECT_EQ(buyer->second.empty(), id == unknown);
    EXPECT_EQ(grouped[buyer->second], 1);
  }
  EXPECT_EQ(stand.TagMembers("1002"), known);
  EXPECT_EQ(stand.TagMembers("1001") + stand.TagMembers("1003"), 0);
  // The tag fetch and the start each read the member list once.
  EXPECT_EQ(stand.TargetsFor("/member/memberList.htm").size(), 2u + 1u);  // + the outsider

  // Every request of the run, and the program's member-list reads, came with the seller's
  // session cookie; only the outsider's member-list read came without one.
  int withoutSession = 0;
  for (const standin::LoggedRequest& entry : stand.RequestLog()) {
    const std::string path = entry.target.substr(0, entry.target.find('?'));
    if (path == "/tradecard/nameCard.htm" || path == "/wangwang/updateMemberInfo.do" ||
        path == "/member/resultMessage.htm") {
      EXPECT_TRUE(entry.signedIn) << entry.target;
    }
    if (path == "/member/memberList.htm") withoutSession += !entry.signedIn;
  }
  EXPECT_EQ(withoutSession, 1);
}

}  // namespace
}  // namespace marlowen::e2e
