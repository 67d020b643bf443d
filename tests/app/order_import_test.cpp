// "导入订单表格" through the real window: the menu "任务", the file dialog answered in the
// seller's place, the column picker and the boxes answered through their widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <optional>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/open_file_dialog.h"
#include "app/program/task_menu_controller.h"
#include "app_test_support.h"
#include "crm/crm_texts.h"
#include "sheets/export.h"
#include "support/order_exports.h"
#include "text/code_page.h"

namespace marlowen {
namespace {

using testing::OfflineSettings;
using testing::ScratchDir;
using Row = std::array<std::string, 3>;  // number, ID, add status; in UTF-8

class OrderImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.OrderFileDialog().SetChooser([this] { return answer_; });
    // A box or the picker runs its own loop on the window thread: the seller's answer comes
    // from a timer.
    QObject::connect(&answerer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes_.push_back(box->text().toStdString());
        box->button(QMessageBox::Ok)->click();
      } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->objectName() == "选择买家列") {
        auto* table = dialog->findChild<QTableWidget*>();
        for (int row = 0; row < table->rowCount(); ++row) {
          pickerShowed_.push_back((table->item(row, 0)->text() + "|" + table->item(row, 1)->text()).toStdString());
        }
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (pick_) {
          table->selectRow(*pick_);
          buttons->button(QDialogButtonBox::Ok)->click();
        } else {
          buttons->button(QDialogButtonBox::Cancel)->click();
        }
      }
    });
    answerer_.start(5);
    // A record left by an older version is brought up to date first; the imports wait for it.
    EXPECT_TRUE(testing::WaitFor([&] { return app_.Tasks().StartupLookDone(); }));
  }

  ListControl& List() { return app_.Controls().buyerList; }

  // Through the menu item, the dialog answering with `path` (nullopt: Cancel).
  void Import(const std::optional<std::string>& path) {
    answer_ = path ? std::optional<QString>(QString::fromStdString(*path)) : std::nullopt;
    QMenu* menu = app_.Window()->menuBar()->findChild<QMenu*>(QString::fromUtf8("任务"));
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (action->text() == QString::fromUtf8("导入订单表格")) return action->trigger();
    }
    FAIL() << "no item 导入订单表格";
  }

  std::vector<Row> Rows(int from = 0) {
    std::vector<Row> rows;
    for (int row = from; row < List().RowCount(); ++row) {
      rows.push_back({List().CellText(row, 0), LocalToUtf8(List().CellText(row, 1)), LocalToUtf8(List().CellText(row, 2))});
    }
    return rows;
  }

  void AppendRows(int count) {
    for (int i = 0; i < count; ++i) {
      const int row = List().AppendRow();
      List().SetCellText(row, 1, "earlier" + std::to_string(i));
      List().SetCellText(row, 0, std::to_string(i + 1));
    }
  }

  Application app_{OfflineSettings()};
  ScratchDir dir_;
  std::optional<QString> answer_;  // the file dialog's answer; none: Cancel
  std::optional<int> pick_;        // the picker's answer; none: Cancel
  QTimer answerer_;
  std::vector<std::string> boxes_;
  std::vector<std::string> pickerShowed_;
};

TEST_F(OrderImportTest, SellerCenterExportAppendsEachBuyerOnceToAListOfAnyLength) {
  const std::string tooLong(300, 'x');
  const std::vector<std::vector<std::string>> orders = {
      testing::ExportRow(1, "张三"),   testing::ExportRow(2, " 张三\t"), testing::ExportRow(3, ""),
      testing::ExportRow(4, "李四"),   testing::ExportRow(5, "　"),      testing::ExportRow(6, tooLong),
      testing::ExportRow(7, "tb_王五"), testing::ExportRow(8, "李四"),
  };
  AppendRows(5);  // "导入旺旺" would refuse this list
  Import(dir_.Write("ExportOrderList202405.csv", testing::ExportCsv(orders)));
  EXPECT_EQ(boxes_, std::vector<std::string>{"已导入4个买家，略过重复2个、空白2个"});
  const std::vector<Row> expected = {{"1", "张三", ""}, {"2", "李四", ""}, {"3", tooLong, "帐号过长"}, {"4", "tb_王五", ""}};
  EXPECT_EQ(Rows(5), expected);
  EXPECT_EQ(List().CellText(0, 1), "earlier0");
  // Recorded by the run's record as one list of the imported rows.
  app_.Tasks().Store().Flush();
  const std::optional<JournalList> recorded = app_.Tasks().Store().LastUnfinishedList();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(LocalToUtf8(recorded->fileName).substr(recorded->fileName.rfind('/') + 1), "ExportOrderList202405.csv");
  std::vector<JournalRow> rows;
  ASSERT_TRUE(app_.Tasks().Store().ReadRows(recorded->id, 0, 10, rows));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(LocalToUtf8(rows[2].addStatus), "帐号过长");
  EXPECT_EQ(LocalToUtf8(rows[3].wangwangId), "tb_王五");
}

TEST_F(OrderImportTest, WorkbookBuyersGoThroughTheLineRulesOfTheImport) {
  const std::string folder = dir_.PathOf("");
  const std::string command = std::string(MARLOWEN_PYTHON) + " " + MARLOWEN_MAKE_ORDER_FILES + " " + folder;
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"openpyxl.xlsx", "orders.xls"}) {
    const int before = List().RowCount();
    boxes_.clear();
    Import(dir_.PathOf(name));
    // The header "  买家会员名 " is found trimmed; numbers as the sheet shows them; the
    // snowman has no place in the local code page.
    const std::vector<Row> expected = {
        {"1", "张小明", ""}, {"2", "1234567890", ""}, {"3", "1234500000", ""}, {"4", "?雪人", "编码无法表示"}};
    EXPECT_EQ(Rows(before), expected) << name;
    EXPECT_EQ(boxes_, std::vector<std::string>{"已导入4个买家，略过重复1个、空白1个"}) << name;
  }
}

TEST_F(OrderImportTest, WithoutAKnownHeaderTheSellerPicksTheColumn) {
  const std::string csv = Utf8ToLocal("编号,客户,备注\r\n1,alice,x\r\n2,,y\r\n3,bob,\r\n4,carol,z\r\n");
  const std::string path = dir_.Write("kept.csv", csv);
  pick_ = std::nullopt;  // Cancel: nothing at all
  Import(path);
  EXPECT_EQ(pickerShowed_, (std::vector<std::string>{"编号|1、2、3", "客户|alice、bob", "备注|x、y"}));
  EXPECT_EQ(List().RowCount(), 0);
  EXPECT_TRUE(boxes_.empty());

  pick_ = 1;
  Import(path);
  EXPECT_EQ(Rows(), (std::vector<Row>{{"1", "alice", ""}, {"2", "bob", ""}, {"3", "carol", ""}}));
  EXPECT_EQ(boxes_, std::vector<std::string>{"已导入3个买家，略过重复0个、空白1个"});
}

TEST_F(OrderImportTest, TheFirstKnownHeaderNamesTheColumn) {
  // "买家昵称" comes before "旺旺" in the names looked for, whatever the column order.
  const std::string csv = Utf8ToLocal("旺旺,会员名,买家昵称 \r\nwrong1,wrong2,right\r\n");
  Import(dir_.Write("two.csv", csv));
  EXPECT_EQ(Rows(), (std::vector<Row>{{"1", "right", ""}}));
  EXPECT_TRUE(pickerShowed_.empty());
}

TEST_F(OrderImportTest, AFileThatIsNotWhatItsNameSaysGivesOneBoxAndNoRow) {
  AppendRows(1);
  const std::string path = dir_.Write("订单.xlsx", Utf8ToLocal("买家会员名\r\n张三\r\n"));
  Import(path);
  EXPECT_EQ(boxes_, std::vector<std::string>{"无法导入订单表格：" + path + "\n文件不是zip压缩包，不是XLSX工作簿"});
  EXPECT_EQ(List().RowCount(), 1);

  boxes_.clear();
  Import(std::nullopt);  // Cancel after an earlier file: nothing is read again
  EXPECT_TRUE(boxes_.empty());
}

// "导出结果" to CSV and to XLSX, then both through "导入订单表格": the same buyers in the
// same order, the ones a spreadsheet would take for formulas too (the CSV guards them with an
// apostrophe), and the XLSX written in the zip64 form of our writer.
TEST_F(OrderImportTest, OurOwnExportsComeBackExactly) {
  const std::vector<std::string> ids = {"tb_001", "张三", "=SUM(A1)", "+8613800000000", "-x", "@home", "'kept", "王,五"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    List().AppendImportedRow({std::to_string(i + 1), Utf8ToLocal(ids[i]), ""});
    List().SetCellText(static_cast<int>(i), 2, Utf8ToLocal("添加成功"));
  }
  const int count = List().RowCount();
  for (const char* name : {"results.csv", "results.xlsx"}) {
    const std::string path = dir_.PathOf(name);
    ASSERT_TRUE(ExportResults(path, RowsOfList(List(), nullptr, count)).has_value()) << name;
    boxes_.clear();
    const int before = List().RowCount();
    Import(path);
    std::vector<Row> expected;
    for (std::size_t i = 0; i < ids.size(); ++i) expected.push_back({std::to_string(i + 1), ids[i], ""});
    EXPECT_EQ(Rows(before), expected) << name;
    EXPECT_EQ(boxes_, std::vector<std::string>{"已导入8个买家，略过重复0个、空白0个"}) << name;
    EXPECT_TRUE(pickerShowed_.empty()) << name;
  }
}

// Every committed fixture (tests/sheets/make_order_fixtures.py says which program wrote
// which) through the import the window runs: every buyer with its mark, and the one box.
TEST_F(OrderImportTest, FilesFromEverySpreadsheetWriterGiveTheirBuyersAndTheBoxCountsThem) {
  const std::string unrepresentable = LocalToUtf8(Texts().unrepresentable);
  const std::string fixtures = MARLOWEN_ORDER_FIXTURES;
  const std::vector<Row> kLibreOfficeBuyers = {
      {"1", "tb张三01", ""}, {"2", "王小明abc", ""}, {"3", "赵六", ""},      {"4", "孙八", ""},     {"5", "tb_0005", ""},
      {"6", "13800138000", ""}, {"7", "小红帽01", ""}, {"8", "li_si2024", ""}, {"9", "张喆", ""}, {"10", "12345678", ""}};
  const std::string kLibreOfficeBox = "已导入10个买家，略过重复1个、空白1个";
  const std::string kNoResult = "买家一栏是公式，文件里没有保存它算出的结果。请在表格软件里打开文件，另存为XLSX后再导入";
  const struct {
    const char* name;
    std::vector<Row> rows;
    std::string box;  // after "无法导入订单表格：<path>\n" when the import fails
    bool failed = false;
  } cases[] = {
      // The orders on the second sheet under title rows; Korean names that GBK cannot spell
      // stay two buyers.
      {"openpyxl_titles.xlsx",
       {{"1", "tb张三01", ""}, {"2", "王小明", ""}, {"3", "1234567890", ""}, {"4", "???", unrepresentable},
        {"5", "???", unrepresentable}},
       "已导入5个买家，略过重复1个、空白1个"},
      {"xlsxwriter.xlsx",
       {{"1", "tb_李四", ""}, {"2", "小红帽01", ""}, {"3", "王五", ""}, {"4", "001234", ""}, {"5", "2024051200001", ""}},
       "已导入5个买家，略过重复0个、空白0个"},
      // Rich strings where Chinese meets Latin, formula results that are text.
      {"gnumeric.xls",
       {{"1", "tb张三01", ""}, {"2", "王小明abc", ""}, {"3", "赵六", ""}, {"4", "tb_1005", ""}, {"5", "7788", ""}},
       "已导入5个买家，略过重复1个、空白0个"},
      {"gnumeric.xlsx",
       {{"1", "tb张三01", ""}, {"2", "王小明abc", ""}, {"3", "赵六", ""}, {"4", "tb_1005", ""}, {"5", "7788", ""}},
       "已导入5个买家，略过重复1个、空白0个"},
      {"xlwt.xls", {{"1", "张小明", ""}, {"2", "1234567890", ""}, {"3", "tb_x", ""}}, "已导入3个买家，略过重复0个、空白1个"},
      {"unicode_text.txt", {{"1", "tb张三", ""}, {"2", "李四", ""}, {"3", "王五", ""}}, "已导入3个买家，略过重复0个、空白0个"},
      {"semicolon.csv", {{"1", "tb张三", ""}, {"2", "李四", ""}}, "已导入2个买家，略过重复0个、空白0个"},
      // LibreOffice from one orders sheet: a merged title row, text from =TRIM() and from a
      // formula joining text, rich strings where Chinese meets Latin, numbers (in the XLS a
      // row of them is one MULRK record), a name GBK spells but GB2312 does not; every kind
      // gives the same buyers.
      {"libreoffice.xlsx", kLibreOfficeBuyers, kLibreOfficeBox},
      {"libreoffice.xls", kLibreOfficeBuyers, kLibreOfficeBox},
      {"libreoffice_utf8.csv", kLibreOfficeBuyers, kLibreOfficeBox},
      {"libreoffice_gbk.csv", kLibreOfficeBuyers, kLibreOfficeBox},
      {"libreoffice_utf16.txt", kLibreOfficeBuyers, kLibreOfficeBox},
      // Saved as XLS from a sheet that kept its results: the text of =TRIM() is a 0 in the file.
      {"libreoffice_resaved.xls", {}, "工作表“订单”第6行无法读取：" + kNoResult, true},
      {"openpyxl_formula.xlsx", {},
       "工作表“订单”第3行无法读取：" + kNoResult, true},
      {"shared_past_end.xlsx", {}, "工作表“订单”第2行无法读取：单元格指向的共享文字不存在，文件已损坏", true},
      {"xls_past_end.xls", {}, "工作表“订单”第2行无法读取：单元格指向的共享文字不存在，文件已损坏", true},
  };
  for (const auto& c : cases) {
    const int before = List().RowCount();
    boxes_.clear();
    const std::string path = fixtures + "/" + c.name;
    Import(path);
    EXPECT_EQ(Rows(before), c.rows) << c.name;
    const std::string box = c.failed ? "无法导入订单表格：" + path + "\n" + c.box : c.box;
    EXPECT_EQ(boxes_, std::vector<std::string>{box}) << c.name;
  }
  EXPECT_TRUE(pickerShowed_.empty());
}

}  // namespace
}  // namespace marlowen
