// "跳过已完成的买家" through the real window, the record and the stand-in: a seller's first
// day adds every buyer; after a restart the choice is still on, and the next day's order
// export sends requests only for the buyers the record does not know for that shop and
// tag. Another tag, another shop, or the choice off: the same buyers are worked again.
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <set>

#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "app/program/task_menu_controller.h"
#include "app/program/task_menu.h"
#include "pages.h"
#include "seller_session.h"
#include "support/stand_in_log.h"
#include "text/bytes.h"
#include "text/code_page.h"
#include "web/web_request.h"

namespace marlowen::e2e {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

using test::UpdatesAsked;

// One day of the seller's: the program started on the same record, signed in at its own
// stand-in, and the seller's hands.
class Day {
 public:
  Day() : session_(Market(), Pauses()) {}

  bool Ready() {
    if (!session_.SetupError().empty()) return false;
    const std::string form = "loginName=shop&password=x";
    WebRequest("http://127.0.0.1:" + std::to_string(session_.Market().Port()) + "/member/login.jhtml",
               {.method = 1, .postData = Bytes(form.begin(), form.end())});
    session_.TypeInto("编辑框_线程", QStringLiteral("2"));
    return session_.ChooseMenuItem(U("获取标签"));
  }

  // The order export of the day, as the seller center writes its buyer column.
  bool ImportOrders(const QString& folder, const std::string& name, const std::vector<std::string>& buyers) {
    const QString path = folder + "/" + QString::fromStdString(name);
    {
      std::ofstream out(path.toStdString(), std::ios::binary);
      out << Utf8ToLocal("订单编号,买家会员名\r\n");
      for (std::size_t i = 0; i < buyers.size(); ++i) out << "=\"" << 1000 + i << "\"," << buyers[i] << "\r\n";
    }
    session_.Program().OrderFileDialog().SetChooser([path] { return std::optional<QString>(path); });
    return ChooseFrom(session_.Window(), U("任务"), U("导入订单表格"));
  }

  // Runs `item` of `menu` to its "处理完毕"; the buyers asked for on the way.
  std::multiset<std::string> Run(const char* menu, const char* item) {
    const std::size_t mark = session_.Market().RequestLog().size();
    const int finished = static_cast<int>(boxes_.Texts().count(U("处理完毕")));
    if (!ChooseFrom(session_.Window(), U(menu), U(item))) return {"<no item>"};
    if (!WaitFor([&] { return boxes_.Texts().count(U("处理完毕")) > finished; }, 60000)) return {"<no end>"};
    if (!WaitForRunThreads(session_.Program().Crm(), 60000000)) return {"<threads left>"};
    return UpdatesAsked(session_.Market(), mark);
  }

  QAction* SkipItem() { return SkipKnownBuyersItem(*session_.Window().menuBar()->actions().at(1)->menu()); }
  std::string Cell(int row, int cell) { return LocalToUtf8(session_.Program().Controls().buyerList.CellText(row, cell)); }

  SellerSession& Session() { return session_; }

 private:
  static standin::MarketplaceOptions Market() {
    standin::MarketplaceOptions market;
    market.notice.popup = false;
    market.latencyMs = 5;
    market.buyers["s4"].tagRefused = true;  // added, but not in the tag: not known
    return market;
  }
  static RunPauses Pauses() { return QuickPauses(); }

  SellerSession session_;
  BoxClicker boxes_;
};

TEST(SkipRunTest, KnownBuyersAreSkippedForTheSameShopAndTagOnly) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  const std::vector<std::string> yesterday = {"s0", "s1", "s2", "s3", "s4", "s5"};
  {
    Day first;
    ASSERT_TRUE(first.Ready()) << first.Session().SetupError();
    EXPECT_FALSE(first.SkipItem()->isChecked()) << "off until the seller takes it";
    first.Session().TypeInto("编辑框1", U("shop-a"));
    ASSERT_TRUE(first.ImportOrders(home.path(), "day1.csv", yesterday));
    ASSERT_TRUE(first.Session().PickTag(1));  // 1002:VIP会员
    const std::multiset<std::string> asked = first.Run("菜单", "开始添加");
    EXPECT_EQ(asked, std::multiset<std::string>(yesterday.begin(), yesterday.end()));
    EXPECT_EQ(first.Cell(4, 3), "标签失败");
    ASSERT_TRUE(ChooseFrom(first.Session().Window(), U("任务"), U("跳过已完成的买家")));
    EXPECT_TRUE(first.SkipItem()->isChecked());
  }

  Day second;
  ASSERT_TRUE(second.Ready()) << second.Session().SetupError();
  // The choice is the shop's: the login name the window starts with has it off.
  EXPECT_FALSE(second.SkipItem()->isChecked());
  second.Session().TypeInto("编辑框1", U("shop-a"));
  ASSERT_TRUE(second.ImportOrders(home.path(), "day2.csv", {"s0", "n0", "s1", "s2", "s3", "s4", "n1", "s5"}));
  ASSERT_TRUE(second.Session().PickTag(1));
  EXPECT_EQ(second.Run("菜单", "开始添加"), (std::multiset<std::string>{"n0", "n1", "s4"}));
  EXPECT_TRUE(second.SkipItem()->isChecked()) << "the choice is kept across starts, for shop-a";
  for (const int row : {0, 2, 3, 4, 7}) {
    EXPECT_EQ(second.Cell(row, 2), "已跳过") << row;
    EXPECT_EQ(second.Cell(row, 3), "已在标签中") << row;
  }
  EXPECT_EQ(second.Cell(1, 2), "添加成功");
  EXPECT_EQ(LocalToUtf8(second.Session().Program().Controls().addedCount.Text()), "已添加3个");

  // The same buyers under another tag, for another shop, and with the choice off: each time
  // "继续添加" works exactly the rows just imported, and every buyer of them is sent.
  const std::vector<std::string> again = {"s0", "s1", "s2"};
  const std::multiset<std::string> all(again.begin(), again.end());
  ASSERT_TRUE(second.ImportOrders(home.path(), "other-tag.csv", again));
  ASSERT_TRUE(second.Session().PickTag(0));  // 1001:老客户
  EXPECT_EQ(second.Run("任务", "继续添加"), all) << "another tag";

  ASSERT_TRUE(second.Session().PickTag(1));
  second.Session().TypeInto("编辑框1", U("shop-b"));
  ASSERT_TRUE(second.ImportOrders(home.path(), "other-shop.csv", again));
  EXPECT_EQ(second.Run("任务", "继续添加"), all) << "another shop";

  second.Session().TypeInto("编辑框1", U("shop-a"));
  ASSERT_TRUE(ChooseFrom(second.Session().Window(), U("任务"), U("跳过已完成的买家")));
  EXPECT_FALSE(second.SkipItem()->isChecked());
  ASSERT_TRUE(second.ImportOrders(home.path(), "off.csv", again));
  EXPECT_EQ(second.Run("任务", "继续添加"), all) << "the choice off";
}

// A buyer is known for the shop the run's requests were made for, not the login name the
// window showed at the import: imported as one shop and run as another, the buyers are
// not known for the first. A sub-account ("店铺:客服1") works for its shop, so the shop and
// its sub-accounts know the same buyers.
// Types `text` into the login-name box as a seller does with an input method: what is in
// the box selected, then the composed text committed over it.
void TypeLoginName(SellerSession& session, const QString& text) {
  session.TypeInto("编辑框1", QString());
  auto* edit = session.Window().findChild<QLineEdit*>(U("编辑框1"));
  QInputMethodEvent composed;
  composed.setCommitString(text);
  QCoreApplication::sendEvent(edit, &composed);
}

TEST(SkipRunTest, BuyersAreKnownForTheShopTheRunWorkedFor) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  Day day;
  ASSERT_TRUE(day.Ready()) << day.Session().SetupError();
  ASSERT_TRUE(day.Session().PickTag(1));
  const std::vector<std::string> buyers = {"b0", "b1", "b2"};
  const std::multiset<std::string> all(buyers.begin(), buyers.end());

  // The choice is each shop's: on for the two shops the buyers are asked for.
  TypeLoginName(day.Session(), U("店铺"));
  ASSERT_TRUE(ChooseFrom(day.Session().Window(), U("任务"), U("跳过已完成的买家")));
  day.Session().TypeInto("编辑框1", U("shopA"));
  ASSERT_TRUE(ChooseFrom(day.Session().Window(), U("任务"), U("跳过已完成的买家")));
  ASSERT_TRUE(day.ImportOrders(home.path(), "a.csv", buyers));
  day.Session().TypeInto("编辑框1", U("shopB"));
  EXPECT_EQ(day.Run("菜单", "开始添加"), all) << "run as shopB";
  day.Session().TypeInto("编辑框1", U("shopA"));
  ASSERT_TRUE(day.ImportOrders(home.path(), "a-again.csv", buyers));
  EXPECT_EQ(day.Run("任务", "继续添加"), all) << "nothing was done for shopA";
  ASSERT_TRUE(day.ImportOrders(home.path(), "a-third.csv", buyers));
  EXPECT_EQ(day.Run("任务", "继续添加"), std::multiset<std::string>{}) << "now they are";

  const std::vector<std::string> others = {"c0", "c1"};
  TypeLoginName(day.Session(), U("店铺:客服1"));
  ASSERT_EQ(LocalToUtf8(day.Session().Program().Controls().loginName.Text()), "店铺:客服1");
  ASSERT_TRUE(day.ImportOrders(home.path(), "c.csv", others));
  EXPECT_EQ(day.Run("任务", "继续添加"), std::multiset<std::string>(others.begin(), others.end()));
  for (const char* login : {"店铺", "店铺:客服2"}) {
    TypeLoginName(day.Session(), U(login));
    ASSERT_TRUE(day.ImportOrders(home.path(), "c-again.csv", others));
    EXPECT_EQ(day.Run("任务", "继续添加"), std::multiset<std::string>{}) << login;
    EXPECT_EQ(day.Cell(day.Session().Program().Controls().buyerList.RowCount() - 1, 2), "已跳过") << login;
  }
}

}  // namespace
}  // namespace marlowen::e2e
