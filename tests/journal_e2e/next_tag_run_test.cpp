// "标签满后换下一个标签" through the real window, the record and the stand-in: a run passes
// through two full tags into a third; after a restart the choice and the full tags are
// still there for that shop, the tag box marks the full tags after "获取标签", and another
// shop sees neither: its run stops at the full tag as the program always has.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <set>

#include "app/program/task_menu_controller.h"
#include "app/program/task_menu.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "pages.h"
#include "seller_session.h"
#include "support/stand_in_log.h"
#include "text/code_page.h"
#include "web/web_request.h"

namespace marlowen::e2e {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

using test::QueryValue;
using test::UpdatesAsked;

const std::map<std::string, std::string> kTagNames = {
    {"1001", "老客户"}, {"1002", "VIP会员"}, {"1003", "新客户"}, {"1004", "回头客"}};

// One start of the program on the record, signed in at its own stand-in, whose VIP会员 takes
// three members and 新客户 four.
class Day {
 public:
  Day() : session_(Market(), QuickPauses()) {}

  bool Ready() {
    if (!session_.SetupError().empty()) return false;
    const std::string form = "loginName=shop&password=x";
    WebRequest("http://127.0.0.1:" + std::to_string(session_.Market().Port()) + "/member/login.jhtml",
               {.method = 1, .postData = Bytes(form.begin(), form.end())});
    session_.TypeInto("编辑框_线程", QStringLiteral("2"));
    return true;
  }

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

  QMenu* TaskMenu() { return session_.Window().menuBar()->actions().at(1)->menu(); }
  // The check item as the seller sees it when the menu opens.
  bool NextTagChecked() {
    emit TaskMenu()->aboutToShow();
    return NextTagWhenFullItem(*TaskMenu())->isChecked();
  }
  QComboBox* TagBox() { return session_.Window().findChild<QComboBox*>(U("组合框1")); }
  std::string Cell(int row, int cell) { return LocalToUtf8(session_.Program().Controls().buyerList.CellText(row, cell)); }
  std::string Reason(int row) { return LocalToUtf8(session_.Program().Controls().buyerList.Reason(row)); }
  std::string StatusLine() { return LocalToUtf8(session_.Program().Controls().statusLine.Text()); }
  QString ProgressLine() {
    const auto* line = session_.Window().findChild<QLabel*>(QStringLiteral("runProgress"));
    return line == nullptr ? QString() : line->text();
  }

  SellerSession& Session() { return session_; }
  BoxClicker& Boxes() { return boxes_; }

 private:
  static standin::MarketplaceOptions Market() {
    standin::MarketplaceOptions market;
    market.notice.popup = false;
    market.latencyMs = 5;
    market.tags = "1001:老客户|1002:VIP会员|1003:新客户|1004:回头客";
    market.tagCapacities = {{"1002", 3}, {"1003", 4}};
    return market;
  }

  SellerSession session_;
  BoxClicker boxes_;
};

std::vector<std::string> Buyers(const char* prefix, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
  return ids;
}

// Which of the first `entries` entries of the tag box are marked full (a tooltip and an
// icon); every entry keeps the tag list's text.
std::vector<bool> MarkedFull(QComboBox* box, int entries) {
  std::vector<bool> marked;
  for (int i = 0; i < entries && i < box->count(); ++i) {
    const QString tip = box->itemData(i, Qt::ToolTipRole).toString();
    const std::string text = box->itemText(i).toStdString();
    const std::string id = text.substr(text.find("&*") + 2, 4);
    if (tip.isEmpty() != box->itemIcon(i).isNull() || !kTagNames.count(id) ||
        text != kTagNames.at(id) + "&*" + id + "|") {
      return {};
    }
    marked.push_back(!tip.isEmpty());
  }
  return marked;
}

// The box's marks once the window has shown them.
std::vector<bool> MarksShown(QComboBox* box, const std::vector<bool>& expected) {
  WaitFor([&] { return MarkedFull(box, static_cast<int>(expected.size())) == expected; }, 5000);
  return MarkedFull(box, static_cast<int>(expected.size()));
}

TEST(NextTagRunTest, ARunMovesThroughTwoFullTagsAndTheRecordKeepsThemForItsShop) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  const std::vector<std::string> buyers = Buyers("m", 16);
  {
    Day day;
    ASSERT_TRUE(day.Ready()) << day.Session().SetupError();
    day.Session().TypeInto("编辑框1", U("shop-a"));
    EXPECT_FALSE(day.NextTagChecked()) << "off until the seller takes it";
    ASSERT_TRUE(ChooseFrom(day.Session().Window(), U("任务"), U("标签满后换下一个标签")));
    EXPECT_TRUE(day.NextTagChecked());
    ASSERT_TRUE(day.Session().ChooseMenuItem(U("获取标签")));
    EXPECT_EQ(MarksShown(day.TagBox(), std::vector<bool>(4, false)), std::vector<bool>(4, false));
    ASSERT_TRUE(day.ImportOrders(home.path(), "night.csv", buyers));
    ASSERT_TRUE(day.Session().PickTag(1));  // VIP会员
    ASSERT_TRUE(day.Session().ChooseMenuItem(U("开始添加")));
    ASSERT_TRUE(WaitFor([&] { return day.Boxes().Saw(U("处理完毕")); }, 120000));
    ASSERT_TRUE(WaitForRunThreads(day.Session().Program().Crm(), 60000000));

    // Every buyer updated once, and put into a tag once: the last one its tag steps went to.
    const std::multiset<std::string> updated = UpdatesAsked(day.Session().Market(), 0);
    EXPECT_EQ(updated, std::multiset<std::string>(buyers.begin(), buyers.end()));
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> steps;
    for (const auto& entry : day.Session().Market().RequestLog()) {
      if (entry.target.rfind("/member/resultMessage.htm?", 0) != 0) continue;
      steps[QueryValue(entry.target, "buyerId")].push_back({QueryValue(entry.target, "groupingId"), entry.answer});
    }
    std::map<std::string, int> tagged;
    for (std::size_t row = 0; row < buyers.size(); ++row) {
      SCOPED_TRACE(buyers[row]);
      const auto& mine = steps[day.Session().Market().BuyerIdOf(buyers[row])];
      ASSERT_FALSE(mine.empty());
      EXPECT_EQ(mine.back().second, "tagged");
      for (std::size_t i = 0; i + 1 < mine.size(); ++i) EXPECT_EQ(mine[i].second, "标签人数已满");
      ++tagged[mine.back().first];
      EXPECT_EQ(day.Cell(static_cast<int>(row), 2), "添加成功");
      EXPECT_EQ(day.Cell(static_cast<int>(row), 3), "标签成功");
      EXPECT_EQ(day.Reason(static_cast<int>(row)),
                mine.size() == 1 ? "" : kTagNames.at(mine[mine.size() - 2].first) + "已满，改用" + kTagNames.at(mine.back().first));
    }
    EXPECT_EQ(tagged, (std::map<std::string, int>{{"1002", 3}, {"1003", 4}, {"1004", 9}}));
    EXPECT_EQ(day.StatusLine(), "新客户已满，改用回头客");
    EXPECT_TRUE(WaitFor([&] { return day.TagBox()->currentText() == U("回头客&*1004|"); }, 5000));
    const std::vector<bool> full = {false, true, true, false};
    EXPECT_EQ(MarksShown(day.TagBox(), full), full);
  }

  Day next;
  ASSERT_TRUE(next.Ready()) << next.Session().SetupError();
  next.Session().TypeInto("编辑框1", U("shop-b"));
  EXPECT_FALSE(next.NextTagChecked()) << "another shop's choice";
  ASSERT_TRUE(next.Session().ChooseMenuItem(U("获取标签")));
  EXPECT_EQ(MarksShown(next.TagBox(), std::vector<bool>(4, false)), std::vector<bool>(4, false))
      << "another shop's full tags";
  next.Session().TypeInto("编辑框1", U("shop-a:kefu"));
  EXPECT_TRUE(next.NextTagChecked()) << "kept for the shop across starts";
  ASSERT_TRUE(next.Session().ChooseMenuItem(U("获取标签")));
  const std::vector<bool> full = {false, true, true, false, false, true, true, false};
  EXPECT_EQ(MarksShown(next.TagBox(), full), full);

  // The other shop, the choice off: the Parts' full-tag stop, in VIP会员 alone.
  next.Session().TypeInto("编辑框1", U("shop-b"));
  const std::vector<std::string> others = Buyers("o", 12);  // more than the two held places can reach
  ASSERT_TRUE(next.ImportOrders(home.path(), "other.csv", others));
  ASSERT_TRUE(next.Session().PickTag(1));
  ASSERT_TRUE(next.Session().ChooseMenuItem(U("开始添加")));
  ASSERT_TRUE(WaitFor([&] { return next.ProgressLine().endsWith(U("标签已满")); }, 120000)) << qPrintable(next.ProgressLine());
  EXPECT_EQ(next.StatusLine(), "差不多满五千了，换个店铺吧");
  EXPECT_EQ(next.TagBox()->currentText(), U("VIP会员&*1002|"));
  ASSERT_TRUE(ChooseFrom(next.Session().Window(), U("任务"), U("停止添加")));
  ASSERT_TRUE(WaitFor([&] { return next.Boxes().Saw(U("已停止")); }, 60000));
  ASSERT_TRUE(WaitForRunThreads(next.Session().Program().Crm(), 60000000));
  std::set<std::string> sentTo;
  for (const auto& entry : next.Session().Market().RequestLog()) {
    if (entry.target.rfind("/member/resultMessage.htm?", 0) == 0) sentTo.insert(QueryValue(entry.target, "groupingId"));
  }
  EXPECT_EQ(sentTo, std::set<std::string>{"1002"});
  const std::multiset<std::string> updated = UpdatesAsked(next.Session().Market(), 0);
  for (const std::string& buyer : others) EXPECT_LE(updated.count(buyer), 1u) << buyer;
}

}  // namespace
}  // namespace marlowen::e2e
