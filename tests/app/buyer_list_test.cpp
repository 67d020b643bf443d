// The buyer list commands through the real window and its menu, with the file dialog
// answered in the seller's place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <array>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/program/application.h"
#include "app/widgets/main_window.h"
#include "app/widgets/buyer_list_view.h"
#include "app/widgets/open_file_dialog.h"
#include "app_test_support.h"
#include "crm/crm_texts.h"
#include "text/code_page.h"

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
    // A box runs its own loop on the window thread, so the seller's OK comes from a timer.
    QObject::connect(&boxAnswer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes_.append(box->text());
        box->button(QMessageBox::Ok)->click();
      }
    });
    boxAnswer_.start(5);
  }

  ListControl& List() { return app_.Controls().buyerList; }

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

  // Rows with their add status: number, ID, add status.
  std::vector<std::array<std::string, 3>> RowsWithStatus() {
    std::vector<std::array<std::string, 3>> rows;
    for (int row = 0; row < List().RowCount(); ++row) {
      rows.push_back({List().CellText(row, 0), List().CellText(row, 1), List().CellText(row, 2)});
    }
    return rows;
  }

  Application app_{OfflineSettings()};
  ScratchDir dir_;
  std::optional<QString> answer_;
  int dialogShown_ = 0;
  QTimer boxAnswer_;
  QStringList boxes_;
};

struct ImportCase {
  const char* name;
  std::string bytes;
  Rows rows;
};

TEST_F(BuyerListTest, ImportReadsOneRowPerLine) {
  // A binary file: two lines, the zero byte at 10, then every byte value in turn.
  std::string binary = std::string("id1\r\n\xB0\x0A" "x\n", 9) + '\0';
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131 + 7) % 256);
  ASSERT_EQ(binary[9], '\0');
  const ImportCase cases[] = {
      {"crlf", "a\r\nb\r\nc\r\n", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"no trailing line feed", "a\r\nb\r\nc", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"empty line", "a\n\nb\n", {{"1", "a"}, {"2", ""}, {"3", "b"}}},
      {"0x1A after the second line", std::string("a\nb\n\x1A" "c\nd\n"), {{"1", "a"}, {"2", "b"}}},
      {"GBK id with a line feed as second byte", "\xB0\x0A\xC4\xE3\r\nx\n", {{"1", "\xB0\x0A\xC4\xE3"}, {"2", "x"}}},
      {"invalid GBK taken as it is", "\xFF\xFD" "A\n\x81", {{"1", "\xFF\xFD" "A"}, {"2", "\x81"}}},
      {"0xFF 0xFF in a local file stays", "\xFF\xFF" "A\n", {{"1", "\xFF\xFF" "A"}}},
      {"binary: the text ends at its zero byte", binary, {{"1", "id1"}, {"2", "\xB0\x0A" "x"}}},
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
    const ListControl& list = app.Controls().buyerList;
    for (int row = 0; row < list.RowCount(); ++row) rows.emplace_back(list.CellText(row, 0), list.CellText(row, 1));
    EXPECT_EQ(rows, c.rows) << c.name;
    for (int row = 0; row < list.RowCount(); ++row) EXPECT_EQ(list.CellText(row, 2), "") << c.name;
  }
}

TEST_F(BuyerListTest, AFileThatCannotBeReadAddsNothingAndTheSellerIsToldWhy) {
  const std::string fifo = dir_.PathOf("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: reading it would wait forever
  const std::string folder = dir_.PathOf("folder");
  std::filesystem::create_directory(folder);
  const std::pair<std::string, const char*> cases[] = {
      {dir_.PathOf("missing.txt"), "文件不存在"},
      {folder, "文件夹"},
      {fifo, "不是普通文件"},
      {"/dev/zero", "不是普通文件"},  // would never end
  };
  for (const auto& [path, why] : cases) {
    boxes_.clear();
    Import(path);
    EXPECT_EQ(List().RowCount(), 0) << path;
    ASSERT_EQ(boxes_.size(), 1) << path;
    EXPECT_TRUE(boxes_[0].contains(QString::fromUtf8("无法读取文件"))) << path;
    EXPECT_TRUE(boxes_[0].contains(QString::fromStdString(path))) << path;
    EXPECT_TRUE(boxes_[0].contains(QString::fromUtf8(why))) << boxes_[0].toStdString();
  }
}

TEST_F(BuyerListTest, IdsLongerThanAnyWangwangIdAreMarkedAndKeptShort) {
  const std::string gbk258 = [] {
    std::string id;
    for (int i = 0; i < 129; ++i) id += "\xC4\xE3";  // "你" 129 times: 258 bytes
    return id;
  }();
  const std::string huge(5u << 20, 'c');
  Import(dir_.Write("long.txt", "short\n" + std::string(256, 'a') + "\n" + std::string(257, 'b') + "\r\n" + gbk258 +
                                    "\n" + huge + "\nlast"));
  const std::string& tooLong = Texts().accountTooLong;
  EXPECT_EQ(RowsWithStatus(), (std::vector<std::array<std::string, 3>>{
                                  {"1", "short", ""},
                                  {"2", std::string(256, 'a'), ""},
                                  {"3", std::string(257, 'b'), tooLong},
                                  {"4", gbk258, tooLong},
                                  {"5", std::string(1024, 'c'), tooLong},
                                  {"6", "last", ""},
                              }));
  EXPECT_TRUE(boxes_.isEmpty());
  // The seller looks at the list: the long cells show only their start.
  MainWindow* window = app_.Window();
  window->Show();
  window->Tabs()->setCurrentIndex(kWorkPage);
  QTableView* view = window->BuyerList();
  ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount() == 6; }));
  const QString shown = view->model()->index(4, 1).data().toString();
  EXPECT_GE(shown.size(), 100);
  EXPECT_LE(shown.size(), 400);
  EXPECT_FALSE(window->grab().isNull());
}

TEST_F(BuyerListTest, FilesInUtf8AndUtf16AreReadAsTheirLocalText) {
  // "你好_buyer", "上海店" and "ab"; "上" is U+4E0A, whose UTF-16 holds a line-feed byte.
  const QString text = QString::fromUtf8("你好_buyer\r\n上海店\nab\n");
  const std::string utf8 = text.toStdString();
  auto utf16 = [](const QString& content, bool bigEndian, bool mark) {
    std::string bytes = !mark ? "" : bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : content) {
      const char high = static_cast<char>(c.unicode() >> 8);
      const char low = static_cast<char>(c.unicode() & 0xFF);
      bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  const Rows expected = {{"1", "\xC4\xE3\xBA\xC3_buyer"}, {"2", "\xC9\xCF\xBA\xA3\xB5\xEA"}, {"3", "ab"}};
  const std::pair<const char*, std::string> files[] = {
      {"GBK", "\xC4\xE3\xBA\xC3_buyer\r\n\xC9\xCF\xBA\xA3\xB5\xEA\nab\n"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
      {"UTF-8 without a mark", utf8},
      {"UTF-16 LE", utf16(text, false, true)},
      {"UTF-16 BE", utf16(text, true, true)},
      {"UTF-16 LE without a mark", utf16(text, false, false)},
      {"UTF-16 BE without a mark", utf16(text, true, false)},
  };
  for (const auto& [name, bytes] : files) {
    Application app(OfflineSettings());
    const std::string path = dir_.Write("encoded.txt", bytes);
    app.Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    for (QAction* action : app.Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8("导入旺旺")) action->trigger();
    }
    Rows rows;
    const ListControl& list = app.Controls().buyerList;
    for (int row = 0; row < list.RowCount(); ++row) {
      rows.emplace_back(list.CellText(row, 0), list.CellText(row, 1));
      EXPECT_EQ(list.CellText(row, 2), "") << name;
    }
    EXPECT_EQ(rows, expected) << name;
  }
  // Chinese IDs alone: only the line ends give zero bytes.
  const QString chinese = QString::fromUtf8("张三\r\n李四一\n王五\n");
  const Rows expectedChinese = {{"1", "\xD5\xC5\xC8\xFD"}, {"2", "\xC0\xEE\xCB\xC4\xD2\xBB"}, {"3", "\xCD\xF5\xCE\xE5"}};
  for (const bool bigEndian : {false, true}) {
    Application app(OfflineSettings());
    const std::string path = dir_.Write("chinese.txt", utf16(chinese, bigEndian, false));
    app.Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    for (QAction* action : app.Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8("导入旺旺")) action->trigger();
    }
    Rows rows;
    const ListControl& list = app.Controls().buyerList;
    for (int row = 0; row < list.RowCount(); ++row) rows.emplace_back(list.CellText(row, 0), list.CellText(row, 1));
    EXPECT_EQ(rows, expectedChinese) << (bigEndian ? "big" : "little") << "-endian without a mark";
  }
}

// A file without a byte-order mark is read in the encoding all of its bytes say, whatever
// their number; where the text reads well both ways and its looks are no clear guide, a box
// says which reading was taken.
TEST_F(BuyerListTest, AFileWithoutAMarkIsJudgedOnAllOfItsBytes) {
  // 70 KB of ASCII IDs before the first Chinese line.
  std::string many;
  Rows manyRows;
  for (int i = 1; i <= 7000; ++i) {
    many += "tb_" + std::to_string(1000000 + i) + "\n";
    manyRows.emplace_back(std::to_string(i), "tb_" + std::to_string(1000000 + i));
  }
  manyRows.emplace_back("7001", Utf8ToLocal("张三"));
  const std::string cyrillicAndChinese = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xE5\xBC\xA0\xE4\xB8\x89";
  const struct {
    const char* name;
    std::string bytes;
    Rows rows;  // in the local code page
    int boxes = 0;
  } cases[] = {
      {"Notepad's UTF-8", "tb_001\r\n张三\r\n王小明\r\n", {{"1", "tb_001"}, {"2", Utf8ToLocal("张三")}, {"3", Utf8ToLocal("王小明")}}},
      {"UTF-8 whose Chinese starts past 64 KiB", many + "张三\n", manyRows},
      {"GBK that also reads as UTF-8", Utf8ToLocal("小强\r\n小平\r\n"), {{"1", Utf8ToLocal("小强")}, {"2", Utf8ToLocal("小平")}}},
      {"a close call", cyrillicAndChinese + "\n", {{"1", cyrillicAndChinese}}, 1},
  };
  for (const auto& c : cases) {
    Application app(OfflineSettings());
    const std::string path = dir_.Write("judged.txt", c.bytes);
    app.Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    boxes_.clear();
    for (QAction* action : app.Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8("导入旺旺")) action->trigger();
    }
    Rows rows;
    const ListControl& list = app.Controls().buyerList;
    for (int row = 0; row < list.RowCount(); ++row) {
      rows.emplace_back(list.CellText(row, 0), list.CellText(row, 1));
      EXPECT_EQ(list.CellText(row, 2), "") << c.name;
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    ASSERT_EQ(boxes_.size(), c.boxes) << c.name;
    if (c.boxes > 0) EXPECT_TRUE(boxes_[0].startsWith(QString::fromUtf8("这个文件既可以按UTF-8读，也可以按GBK读，已按GBK读入。"))) << boxes_[0].toStdString();
  }
}

// The zero byte still ends the file, and the seller learns where and that the rest was
// not read; the old end-of-file mark 0x1A says nothing, as before.
TEST_F(BuyerListTest, AZeroByteEndsTheFileAndOneBoxSaysWhere) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
    int zeroLine;  // 0: no box
  };
  const Case cases[] = {
      {"inside the first line", std::string("buy\0er2\nbuyer3\n", 15), {{"1", "buy"}}, 1},
      {"at the start of the third line", std::string("a\nb\n\0c\nd\n", 9), {{"1", "a"}, {"2", "b"}}, 3},
      {"after a lead byte", std::string("a\n\xC4\0\xE3\n", 6), {{"1", "a"}, {"2", "\xC4"}}, 2},
      {"0x1A", std::string("a\n\x1A" "b\n"), {{"1", "a"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application app(OfflineSettings());
    // The box names the file in whatever script it is named, not only what GBK can spell.
    const std::string path = dir_.Write("zero 결과.txt", c.bytes);
    app.Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(path)); });
    boxes_.clear();
    for (QAction* action : app.Window()->Menu()->actions()) {
      if (action->text() == QString::fromUtf8("导入旺旺")) action->trigger();
    }
    Rows rows;
    const ListControl& list = app.Controls().buyerList;
    for (int row = 0; row < list.RowCount(); ++row) rows.emplace_back(list.CellText(row, 0), list.CellText(row, 1));
    EXPECT_EQ(rows, c.rows);
    if (c.zeroLine == 0) {
      EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" / ").toStdString();
      continue;
    }
    ASSERT_EQ(boxes_.size(), 1) << boxes_.join(" / ").toStdString();
    EXPECT_EQ(boxes_[0], QString::fromUtf8("文件第 %1 行有一个零字节：导入在此结束，它后面的内容都没有读入。\n%2")
                             .arg(c.zeroLine)
                             .arg(QString::fromStdString(path)));
  }
}

// A file longer than one import takes stops at the limit: no crash, the rows there before
// and the rows read all stay, and one box says how far it got.
TEST_F(BuyerListTest, AnImportStopsAtAMillionRowsAndSaysSo) {
  Import(dir_.Write("two.txt", "kept1\nkept2\n"));
  std::string bytes;
  bytes.reserve(16u << 20);
  for (int i = 1; i <= 1000003; ++i) bytes += "b" + std::to_string(i) + "\r\n";
  boxes_.clear();
  Import(dir_.Write("huge.txt", bytes));
  ASSERT_EQ(List().RowCount(), 2 + 1000000);
  EXPECT_EQ(List().CellText(0, 1), "kept1");
  EXPECT_EQ(List().CellText(1, 1), "kept2");
  EXPECT_EQ(List().CellText(2, 0), "1");
  EXPECT_EQ(List().CellText(1000001, 0), "1000000");
  EXPECT_EQ(List().CellText(1000001, 1), "b1000000");
  ASSERT_EQ(boxes_.size(), 1);
  EXPECT_EQ(boxes_[0], QString::fromUtf8("已读入 1000000 行，一次导入最多 1000000 行：文件其余的行没有读入。\n") +
                           QString::fromStdString(dir_.PathOf("huge.txt")));

  // Exactly the limit is the whole file: no box.
  Application app(OfflineSettings());
  const std::string exact = dir_.Write("exact.txt", bytes.substr(0, bytes.find("b1000001")));
  app.Window()->FileDialog().SetChooser([&] { return std::optional<QString>(QString::fromStdString(exact)); });
  boxes_.clear();
  for (QAction* action : app.Window()->Menu()->actions()) {
    if (action->text() == QString::fromUtf8("导入旺旺")) action->trigger();
  }
  EXPECT_EQ(app.Controls().buyerList.RowCount(), 1000000);
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" / ").toStdString();
}

TEST_F(BuyerListTest, ALineTheLocalCodePageCannotHoldIsNeverAnotherBuyer) {
  const std::string& unrepresentable = Texts().unrepresentable;
  // A Korean syllable and an emoji, which GBK lacks; a byte that is no UTF-8 at all.
  Import(dir_.Write("outside.txt", "\xEF\xBB\xBF" "ok\n" + QString::fromUtf8("한국\n😀x\n").toStdString() +
                                       "bad\xC3(\nlast\n"));
  EXPECT_EQ(RowsWithStatus(), (std::vector<std::array<std::string, 3>>{
                                  {"1", "ok", ""},
                                  {"2", "??", unrepresentable},
                                  {"3", "?x", unrepresentable},
                                  {"4", "bad?(", unrepresentable},
                                  {"5", "last", ""},
                              }));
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
  // A timer fires while the import runs (while the file's encoding is judged, then while its
  // rows come), and a command chosen once rows have come sees the rows so far.
  int ticks = 0;
  int rowsSeenByCommand = -1;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks >= 3 && rowsSeenByCommand < 0 && List().RowCount() > 0) {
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

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

TEST_F(BuyerListTest, TheListInViewPaintsWhatShowsNotWhatWasAdded) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += "buyer" + std::to_string(i) + "\n";
  MainWindow* window = app_.Window();
  window->Show();
  window->Tabs()->setCurrentIndex(kWorkPage);
  QTableView* view = window->BuyerList();
  ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));
  PaintCounter counter(view->viewport());
  int insertions = 0;
  QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  QElapsedTimer took;
  took.start();
  Import(dir_.Write("many.txt", bytes));
  ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount() == 20000; }));
  const qint64 frames = took.elapsed() / 16;
  // One message pass a row, but neither a paint nor a layout a row.
  EXPECT_LE(counter.paints, frames + 2) << "in " << took.elapsed() << " ms";
  EXPECT_LE(insertions, took.elapsed() / BuyerListModel::kMinAnnounceIntervalMs + 2) << "in " << took.elapsed() << " ms";

  // A worker writes a status into a row on screen: it shows.
  const int paintsBefore = counter.paints;
  std::thread worker([this] { List().SetCellText(0, 2, Texts().added); });
  worker.join();
  EXPECT_TRUE(WaitFor([&] { return counter.paints > paintsBefore; }));
  EXPECT_EQ(view->model()->index(0, 2).data().toString(), QString::fromUtf8("添加成功"));
}

// While the list is hidden nothing of it is compared or painted; once it shows again, a
// write still shows, also one that puts back what the list last showed before it hid.
TEST_F(BuyerListTest, AStatusWrittenAfterTheListWasHiddenAndShownAgainShows) {
  MainWindow* window = app_.Window();
  window->Show();
  window->Tabs()->setCurrentIndex(kWorkPage);
  Import(dir_.Write("one.txt", "buyer\n"));
  QTableView* view = window->BuyerList();
  ASSERT_TRUE(WaitFor([&] { return view->model()->rowCount() == 1; }));
  PaintCounter counter(view->viewport());
  auto writeAndWaitForPaint = [&](const std::string& status) {
    const int before = counter.paints;
    List().SetCellText(0, 2, status);
    return WaitFor([&] { return counter.paints > before; });
  };
  EXPECT_TRUE(writeAndWaitForPaint(Texts().added));
  window->Tabs()->setCurrentIndex(kSignInPage);
  List().SetCellText(0, 2, Texts().addFailed);
  QTest::qWait(50);
  window->Tabs()->setCurrentIndex(kWorkPage);
  ASSERT_TRUE(WaitFor([&] { return view->viewport()->isVisible(); }));
  QTest::qWait(50);  // the paint that comes with showing
  EXPECT_TRUE(writeAndWaitForPaint(Texts().added));
}

TEST_F(BuyerListTest, CopyPutsTheCurrentRowsIdOnTheClipboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText("left over");
  Choose("复制旺旺");
  EXPECT_EQ(clipboard->text(), "") << "no row: the empty text, the clipboard emptied";

  Import(dir_.Write("ids.txt", "first\n\xC4\xE3\xBA\xC3_buyer\n"));  // "你好_buyer"
  QTableView* view = app_.Window()->BuyerList();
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
