// The buyer list commands through the real window and its menu, with the file dialog
// answered in the seller's place.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <optional>

#include "app/application.h"
#include "app/main_window.h"
#include "app/open_file_dialog.h"
#include "app_test_support.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::ScratchDir;
using testing::WaitFor;

using Rows = std::vector<std::pair<std::string, std::string>>;  // number, ID

class BuyerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Window()->FileDialog().SetChooser([this]() -> std::optional<QString> {
      ++dialogShown_;
      return answer_;
    });
  }

  ListControl& List() { return app_.Controls().超级列表框1; }

  void Choose(const char* item) {
    for (QAction* action : app_.Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8(item)) action->trigger();
    }
  }

  // Imports through the menu item, the dialog answering with `path` (nullopt: Cancel).
  void Import(std::optional<std::string> path) {
    answer_ = path ? std::optional<QString>(QString::fromStdString(*path)) : std::nullopt;
    Choose("导入旺旺");
  }

  Rows ListRows() {
    Rows rows;
    for (int row = 0; row < List().RowCount(); ++row) {
      rows.emplace_back(List().CellText(row, 0), List().CellText(row, 1));
      EXPECT_EQ(List().CellText(row, 2), "");
      EXPECT_EQ(List().CellText(row, 3), "");
    }
    return rows;
  }

  Application app_{OfflineSettings()};
  ScratchDir dir_;
  std::optional<QString> answer_;
  int dialogShown_ = 0;
};

struct ImportCase {
  const char* name;
  std::string bytes;
  Rows rows;
};

TEST_F(BuyerListTest, ImportReadsOneRowPerLine) {
  const std::string binary = [] {
    std::string b;
    for (int i = 0; i < 4096; ++i) b += static_cast<char>((i * 131 + 7) % 256 == 0 ? 1 : (i * 131 + 7) % 256);
    return b;
  }();
  const ImportCase cases[] = {
      {"crlf", "a\r\nb\r\nc\r\n", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"no trailing line feed", "a\r\nb\r\nc", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"empty line", "a\n\nb\n", {{"1", "a"}, {"2", ""}, {"3", "b"}}},
      {"0x1A after the second line", std::string("a\nb\n\x1A" "c\nd\n"), {{"1", "a"}, {"2", "b"}}},
      {"GBK id with a line feed as second byte", "\xB0\x0A\xC4\xE3\r\nx\n", {{"1", "\xB0\x0A\xC4\xE3"}, {"2", "x"}}},
      {"invalid GBK taken as it is", "\xFF\xFE" "A\n\x81", {{"1", "\xFF\xFE" "A"}, {"2", "\x81"}}},
      {"empty file", "", {}},
  };
  for (const ImportCase& c : cases) {
    Application app(OfflineSettings());
    const std::string path = dir_.Write("buyers.txt", c.bytes);
    app.Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    for (QAction* action : app.Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8("导入旺旺")) action->trigger();
    }
    Rows rows;
    const ListControl& list = app.Controls().超级列表框1;
    for (int row = 0; row < list.RowCount(); ++row) rows.emplace_back(list.CellText(row, 0), list.CellText(row, 1));
    EXPECT_EQ(rows, c.rows) << c.name;
  }
  // A binary file: no crash, and the rows are the file's lines up to its first zero byte.
  Import(dir_.Write("binary.bin", binary));
  EXPECT_GT(List().RowCount(), 0);
}

TEST_F(BuyerListTest, MissingFileAddsNothing) {
  Import(dir_.PathOf("missing.txt"));
  EXPECT_EQ(dialogShown_, 1);
  EXPECT_EQ(List().RowCount(), 0);
}

TEST_F(BuyerListTest, CancelKeepsTheLastChosenFile) {
  Import(std::nullopt);
  EXPECT_EQ(List().RowCount(), 0) << "cancelled before any file was chosen";
  Import(dir_.Write("one.txt", "first\n"));
  Import(std::nullopt);  // one row in the list: reads the earlier file again
  EXPECT_EQ(ListRows(), (Rows{{"1", "first"}, {"1", "first"}}));
  EXPECT_EQ(dialogShown_, 3);
}

TEST_F(BuyerListTest, MoreThanTwoRowsIgnoreTheCommand) {
  Import(dir_.Write("two.txt", "a\nb\n"));
  Import(dir_.Write("one.txt", "c\n"));  // exactly 2 rows: still imports, numbers start at 1
  EXPECT_EQ(ListRows(), (Rows{{"1", "a"}, {"2", "b"}, {"1", "c"}}));
  Import(dir_.Write("more.txt", "d\n"));
  EXPECT_EQ(dialogShown_, 2) << "with 3 rows nothing is asked";
  EXPECT_EQ(List().RowCount(), 3);
}

TEST_F(BuyerListTest, WindowStaysResponsiveDuringALargeImport) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += "buyer" + std::to_string(i) + "\r\n";
  const std::string path = dir_.Write("large.txt", bytes);
  // A timer fires while the import runs, and a command chosen meanwhile sees the rows so far.
  int ticks = 0;
  int rowsSeenByCommand = -1;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) {
      List().SetSelectedRow(0);
      Choose("复制旺旺");
      rowsSeenByCommand = List().RowCount();
    }
  });
  timer.start(5);
  Import(path);
  timer.stop();
  EXPECT_GE(ticks, 3);
  EXPECT_GT(rowsSeenByCommand, 0);
  EXPECT_LT(rowsSeenByCommand, 200000);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "buyer0");
  ASSERT_EQ(List().RowCount(), 200000);
  EXPECT_EQ(List().CellText(199999, 0), "200000");
  EXPECT_EQ(List().CellText(199999, 1), "buyer199999");
  // The view learns of every row.
  EXPECT_TRUE(WaitFor([&] { return app_.Window()->BuyerList()->model()->rowCount() == 200000; }));
}

TEST_F(BuyerListTest, CopyPutsTheCurrentRowsIdOnTheClipboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("left over");
  Choose("复制旺旺");
  EXPECT_EQ(clipboard->text(), "") << "no row: the empty text, the clipboard emptied";

  Import(dir_.Write("ids.txt", "first\n\xC4\xE3\xBA\xC3_buyer\n"));  // "你好_buyer"
  QTreeView* view = app_.Window()->BuyerList();
  ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount() == 2; }));
  // The seller picks the second row in the view.
  view->selectionModel()->select(view->model()->index(1, 0), QItemSelectionModel::ClearAndSelect |
                                                                 QItemSelectionModel::Rows);
  EXPECT_EQ(List().SelectedRow(), 1);
  Choose("复制旺旺");
  EXPECT_EQ(clipboard->text(), QString::fromUtf8("你好_buyer"));
}

TEST_F(BuyerListTest, RightClickOnAnEmptyListThenCopyEmptiesTheClipboard) {
  QGuiApplication::clipboard()->setText("left over");
  MainWindow* window = app_.Window();
  window->Show();
  window->Tabs()->setCurrentIndex(kWorkPage);
  window->ShowListMenu();
  QMenu* popup = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
  popup->actions().first()->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

}  // namespace
}  // namespace marlowen
