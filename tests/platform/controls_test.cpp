/*
 * Tests the controls of the main window without a screen: the buyer list, the combo box, and the
 * list, progress bar and label under concurrent use. List tests write through one call and read
 * back through CellText, so they hold whatever the storage inside looks like. A change handler
 * counts changes, while a row observer is told what changed and may read the list during the call.
 * Indexes outside a control are ordinary input here and must be harmless. The last test runs
 * writers, an appender and a reader together, and checks the totals after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls.h"

namespace marlowen {
namespace {

TEST(ListControl, CellsKeepTextsOfEveryLength) {
  ListControl list;
  // The lengths sit on both sides of 8 and of 128 characters, where a change to the way cells
  // store short and long texts would show first. The bytes of the Chinese text are in the local
  // code page, not UTF-8.
  const std::vector<std::string> texts = {
      "", "1", "1234567", "12345678", std::string(127, 'a'), std::string(128, 'b'),
      "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6",  // "添加成功"
      std::string(3u << 20, 'c'),          // beyond one arena block
  };
  for (const std::string& text : texts) {
    const int row = list.AppendRow();
    for (int cell = 0; cell < ListControl::kCellCount; ++cell) list.SetCellText(row, cell, text);
  }
  // Read back only after all rows are written, so that a later text overwriting an earlier one
  // would be noticed.
  for (int row = 0; row < static_cast<int>(texts.size()); ++row) {
    for (int cell = 0; cell < ListControl::kCellCount; ++cell) {
      EXPECT_EQ(list.CellText(row, cell), texts[static_cast<std::size_t>(row)]) << row << "," << cell;
    }
  }
}

TEST(ListControl, RewrittenCellsChangeOnlyTheirOwnRow) {
  ListControl list;
  for (int i = 0; i < 3; ++i) list.AppendRow();
  // The rows share one stored copy of a status text until one of them is rewritten.
  for (int row = 0; row < 3; ++row) list.SetCellText(row, 2, "status written once");
  // Rows 1 and 2 leave the shared text, one for another text and one for none; row 0 must still
  // read the old one.
  list.SetCellText(1, 2, "another status text");
  list.SetCellText(2, 2, "");
  // Long first and then short: nothing of the longer text may remain behind the shorter one.
  list.SetCellText(0, 1, "a much longer first text");
  list.SetCellText(0, 1, "short");
  EXPECT_EQ(list.CellText(0, 2), "status written once");
  EXPECT_EQ(list.CellText(1, 2), "another status text");
  EXPECT_EQ(list.CellText(2, 2), "");
  EXPECT_EQ(list.CellText(0, 1), "short");
}

TEST(ListControl, CellsOutsideTheListReadEmptyAndIgnoreWrites) {
  ListControl list;
  int changes = 0;
  list.SetChangeHandler([&changes] { ++changes; });
  list.AppendRow();
  list.SetCellText(0, 1, "id");
  // Taken after the valid append and write, so that the comparison below covers the outside writes
  // alone.
  const int before = changes;
  // One before the first row, one past the last, the same two for cells, and a row so large that
  // an unchecked index would reach far outside the storage.
  const std::pair<int, int> outside[] = {{-1, 1}, {1, 1}, {0, -1}, {0, ListControl::kCellCount}, {1 << 30, 0}};
  for (const auto& [row, cell] : outside) {
    list.SetCellText(row, cell, "x");
    EXPECT_EQ(list.CellText(row, cell), "") << row << "," << cell;
  }
  EXPECT_EQ(changes, before) << "a write that changes nothing notifies nobody";
  EXPECT_EQ(list.CellText(0, 1), "id");
  EXPECT_EQ(list.RowCount(), 1);
}

// The run's record is fed from here: it must be told of every named change, with its
// context, on the changing thread, after the list holds it; plain cell writes (the list
// filled from the record) are no change and are never told.
TEST(ListControl, ObserverIsToldOfEveryNamedChange) {
  ListControl list;
  // Notes each call together with what the list holds at that moment. Reading the list from inside
  // the call is part of the test: the list has to allow it, and the value read shows whether the
  // change was already in place.
  struct Recorder : RowObserver {
    struct Seen {
      // The row concerned, or the first of the skipped rows; for deleted rows and a cleared list
      // it is the row count left afterwards.
      int row;
      std::string text;
      std::string readBack;
      std::thread::id thread;
      TagChoice tag;
    };
    // Not owned. It must be set before the recorder is installed, since the callbacks read through
    // it.
    const ListControl* list = nullptr;
    // Guards `seen`, because a call arrives on whichever thread made the change.
    std::mutex mutex;
    std::vector<Seen> seen;
    void RowImported(int row, const ImportedRow& imported) override {
      const std::string readBack = list->CellText(row, BuyerCell::kAddStatus);
      std::lock_guard lock(mutex);
      seen.push_back({row, imported.wangwangId + "/" + imported.number, readBack, std::this_thread::get_id(), {}});
    }
    void OutcomeWritten(const RowOutcome& outcome) override {
      const std::string readBack = list->CellText(outcome.row, BuyerCell::kTagStatus);
      std::lock_guard lock(mutex);
      seen.push_back({outcome.row, outcome.text, readBack, std::this_thread::get_id(), outcome.tag});
    }
    void RowsSkipped(const SkippedRows& skipped) override {
      std::string rows;
      for (const int row : skipped.rows) rows += std::to_string(row) + ",";
      // Fits the one call that gets here: for rows 0, 2 and 7 it picks index 1, which is row 2, as
      // row 7 is past the end. With fewer than two rows the subtraction would give no valid index.
      const int last = skipped.rows[skipped.rows.size() - 2];  // the last one in the list
      const std::string readBack = list->CellText(last, BuyerCell::kAddStatus) + "/" +
                                   list->CellText(last, BuyerCell::kTagStatus);
      std::lock_guard lock(mutex);
      seen.push_back({skipped.rows.front(), rows, readBack, std::this_thread::get_id(), skipped.tag});
    }
    void RowsDeleted(const std::vector<RowRange>& ranges) override {
      // Ranges are written as "first-last,", both ends included, so a single row 1 reads "1-1,".
      std::string told;
      for (const RowRange& r : ranges) told += std::to_string(r.first) + "-" + std::to_string(r.last) + ",";
      std::lock_guard lock(mutex);
      seen.push_back({list->RowCount(), told, list->CellText(0, BuyerCell::kWangwangId), std::this_thread::get_id(), {}});
    }
    void ListCleared() override {
      std::lock_guard lock(mutex);
      seen.push_back({list->RowCount(), "cleared", "", std::this_thread::get_id(), {}});
    }
  } recorder;
  recorder.list = &list;
  list.SetRowObserver(&recorder);
  list.AppendImportedRow({"1", "buyer", "mark"});
  EXPECT_EQ(list.CellText(0, BuyerCell::kNumber), "1");
  EXPECT_EQ(list.CellText(0, BuyerCell::kWangwangId), "buyer");
  list.SetCellText(0, BuyerCell::kAddStatus, "plain write");
  // There is no row 5, so nothing is told: the next entry after the import is the worker's.
  list.WriteOutcome({3, 5, RowStep::kMemberGroup, "past the end", {}, ""});
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    list.WriteOutcome({3, 0, RowStep::kMemberGroup, "tagged", {"VIP", "1002"}, ""});
  });
  // Joined before the next change, which fixes the order of the entries and makes `workerId`
  // readable here.
  worker.join();
  list.WriteOutcome({3, 0, RowStep::kTradeCard, "", {}, ""});
  EXPECT_EQ(list.CellText(0, BuyerCell::kAddStatus), "plain write") << "the trade card writes no cell";
  // Skipped rows: both statuses of each, one telling for all of them; rows past the end
  // are left out of the list but not out of the telling, as outcomes are.
  list.AppendImportedRow({"2", "second", ""});
  list.AppendImportedRow({"3", "third", ""});
  // No rows, so no telling; the count of six below has no place for it.
  list.WriteSkipped({3, {}, "skipped", "in tag", {"VIP", "1002"}});
  list.WriteSkipped({3, {0, 2, 7}, "skipped", "in tag", {"VIP", "1002"}});
  EXPECT_EQ(list.CellText(0, BuyerCell::kAddStatus), "skipped");
  EXPECT_EQ(list.CellText(0, BuyerCell::kTagStatus), "in tag");
  EXPECT_EQ(list.CellText(1, BuyerCell::kAddStatus), "") << "a row not named is left alone";
  EXPECT_EQ(list.CellText(2, BuyerCell::kTagStatus), "in tag");
  EXPECT_EQ(list.RowCount(), 3);

  // One import, the worker's outcome, the trade card's outcome, two more imports and one entry for
  // all the skipped rows.
  ASSERT_EQ(recorder.seen.size(), 6u);
  EXPECT_EQ(recorder.seen[0].text, "buyer/1");
  EXPECT_EQ(recorder.seen[0].readBack, "mark") << "the mark is in the row when it is told";
  EXPECT_EQ(recorder.seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(recorder.seen[1].readBack, "tagged") << "told after the write";
  EXPECT_EQ(recorder.seen[1].thread, workerId);
  EXPECT_EQ(recorder.seen[1].tag, (TagChoice{"VIP", "1002"}));
  EXPECT_EQ(recorder.seen[2].text, "") << "a step without a cell is told too";
  EXPECT_EQ(recorder.seen[5].text, "0,2,7,");
  EXPECT_EQ(recorder.seen[5].readBack, "skipped/in tag") << "told after the write";
  EXPECT_EQ(recorder.seen[5].tag, (TagChoice{"VIP", "1002"}));

  // Rows taken out: told once, after the list holds it, with the ranges as taken (cut to
  // the list, in order, touching ones made one); emptied: told so.
  list.DeleteRows({{1, 1}});
  // Wholly past the end, so nothing is taken and nothing is told.
  list.DeleteRows({{5, 9}});
  // Two rows are left. The first range is cut to 1-1, ordered after 0-0 and joined with it, so the
  // observer hears "0-1," once.
  list.DeleteRows({{1, 3}, {0, 0}});
  list.AppendImportedRow({"4", "fourth", ""});
  list.Clear();
  // The four new entries are the deletions "1-1," and "0-1,", the fourth import and the clearing.
  ASSERT_EQ(recorder.seen.size(), 10u);
  EXPECT_EQ(recorder.seen[6].text, "1-1,");
  EXPECT_EQ(recorder.seen[6].row, 2) << "told after the list holds it";
  EXPECT_EQ(recorder.seen[7].text, "0-1,");
  EXPECT_EQ(recorder.seen[7].row, 0);
  EXPECT_EQ(recorder.seen[9].text, "cleared");
  EXPECT_EQ(recorder.seen[9].row, 0);
}

// Taking rows out moves the rest up in order, across the list's blocks of rows, and a row
// appended afterwards is empty whatever stood in its place before.
TEST(ListControl, DeletedRowsGoAndTheRestMoveUp) {
  ListControl list;
  constexpr int kRows = 10000;  // more than two blocks
  for (int i = 0; i < kRows; ++i) list.AppendImportedRow({std::to_string(i + 1), "b" + std::to_string(i), ""});
  // 5,900 rows: the deletion below takes rows 0 to 4096, which are 4,097, and the last three.
  constexpr int kLeft = kRows - 4097 - 3;
  // The row whose place the next appended row takes once the rows after the first 4097 moved up.
  list.WriteOutcome({1, kLeft, RowStep::kMemberGroup, "tagged", {}, ""});
  // The first range is cut from 10050 to 9999, the next two touch and become 0 to 4096, and the
  // last ends before it starts, so it is empty.
  list.SetSelectedRanges({{kRows - 3, kRows + 50}, {0, 4095}, {4096, 4096}, {9000, 8999}});
  EXPECT_EQ(list.SelectedRanges(), (std::vector<RowRange>{{0, 4096}, {kRows - 3, kRows - 1}}))
      << "ordered, cut to the list, touching ones made one, empty ones dropped";
  EXPECT_EQ(list.SelectedRow(), 0);
  list.DeleteRows(list.SelectedRanges());
  // The selection goes with the deleted rows; kept, its indexes would now point at other buyers.
  EXPECT_TRUE(list.SelectedRanges().empty());
  EXPECT_EQ(list.SelectedRow(), -1);
  ASSERT_EQ(list.RowCount(), kLeft);
  // Row 0 now holds what was imported as row 4097: the name "b4097" and the number "4098", since
  // numbers were given from 1.
  for (int row = 0; row < list.RowCount(); ++row) {
    ASSERT_EQ(list.CellText(row, BuyerCell::kWangwangId), "b" + std::to_string(row + 4097)) << row;
    ASSERT_EQ(list.CellText(row, BuyerCell::kNumber), std::to_string(row + 4098)) << "numbers stay as imported";
  }
  // Old row 5900 is now row 1803.
  EXPECT_EQ(list.CellText(kLeft - 4097, BuyerCell::kTagStatus), "tagged") << "the cells move with their row";
  // The place it left is empty.
  const int appended = list.AppendImportedRow({"x", "new", ""});
  EXPECT_EQ(list.CellText(appended, BuyerCell::kTagStatus), "");
  EXPECT_EQ(list.CellText(appended, BuyerCell::kWangwangId), "new");
  // One range ends before row 0 and the other starts right after the last row.
  list.DeleteRows({{-5, -1}, {appended + 1, appended + 9}});
  EXPECT_EQ(list.RowCount(), appended + 1) << "nothing outside the list is taken";

  list.Clear();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.CellText(0, BuyerCell::kWangwangId), "");
  EXPECT_EQ(list.AppendImportedRow({"1", "again", ""}), 0);
  EXPECT_EQ(list.CellText(0, BuyerCell::kTagStatus), "");
}

TEST(ListControl, SelectedRowIsMinusOneOutsideTheList) {
  ListControl list;
  EXPECT_EQ(list.SelectedRow(), -1);
  // Row 0 does not exist yet in an empty list, so this selects nothing.
  list.SetSelectedRow(0);
  EXPECT_EQ(list.SelectedRow(), -1);
  list.AppendRow();
  list.AppendRow();
  list.SetSelectedRow(1);
  EXPECT_EQ(list.SelectedRow(), 1);
  // One past the end drops the earlier selection instead of keeping row 1.
  list.SetSelectedRow(2);
  EXPECT_EQ(list.SelectedRow(), -1);
}

TEST(ComboControl, InsertedItemsKeepTheCurrentEntry) {
  ComboControl combo;
  EXPECT_EQ(combo.CurrentIndex(), -1);
  EXPECT_EQ(combo.CurrentText(), "");
  combo.InsertItem(0, "b", {"name b", "2"});
  combo.InsertItem(0, "a");
  // An index beyond the end appends, so the entries are a, b, d here, and inserting at 2 then
  // makes them a, b, c, d.
  combo.InsertItem(99, "d");
  combo.InsertItem(2, "c");
  combo.SetCurrentIndex(1);
  // Inserting before the current entry moves its index from 1 to 2, so that "b" stays current.
  combo.InsertItem(0, "first");
  ASSERT_EQ(combo.ItemCount(), 5);
  EXPECT_EQ(combo.ItemText(0), "first");
  EXPECT_EQ(combo.ItemText(4), "d");
  EXPECT_EQ(combo.CurrentIndex(), 2);
  EXPECT_EQ(combo.CurrentText(), "b");
  EXPECT_EQ(combo.CurrentItem().tag, (TagChoice{"name b", "2"})) << "the tag travels with its entry";
  // With five entries, index 5 is one past the last and leaves no current entry.
  combo.SetCurrentIndex(5);
  EXPECT_EQ(combo.CurrentItem().text, "");
  EXPECT_EQ(combo.CurrentIndex(), -1);
  EXPECT_EQ(combo.ItemText(5), "");
}

// The run's workers write their rows, the progress bar and the labels while the window
// thread appends rows and reads cells: every write lands and every count is kept.
TEST(Controls, ConcurrentWritersLoseNothing) {
  MainWindowControls controls;
  ListControl& list = controls.buyerList;
  std::atomic<int> notifications{0};
  // Relaxed order is enough: the total is read after the threads are joined, and nothing else
  // depends on the counter.
  list.SetChangeHandler([&notifications] { notifications.fetch_add(1, std::memory_order_relaxed); });
  constexpr int kThreads = 8;
  constexpr int kRowsPerThread = 2000;
  // The workers' 16,000 rows must exist before they start, because a write to a row outside the
  // list is ignored. It also means that the appender's rows all come after them.
  for (int i = 0; i < kThreads * kRowsPerThread; ++i) list.AppendRow();

  std::atomic<bool> stop{false};
  std::thread appender([&] {
    while (!stop.load()) list.SetCellText(list.AppendRow(), 1, "appended while the run goes");
  });
  // Watches the first row of worker 1, row 2000. The cell may be empty or hold the full status;
  // anything else would be a half-written text.
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string text = list.CellText(kRowsPerThread, 2);
      ASSERT_TRUE(text.empty() || text == "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6") << text;
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRowsPerThread; ++i) {
        // Each worker has its own block of rows, for example 2000 to 3999 for worker 1, so no two
        // of them write the same cell.
        const int row = t * kRowsPerThread + i;
        list.SetCellText(row, 1, "buyer-" + std::to_string(row));
        list.SetCellText(row, 2, "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6");
        list.SetCellText(row, 3, row % 2 == 0 ? "tag ok, even row" : "tag refused, odd row");
        controls.progressBar.Increment();
        // All workers write this one label and the last to come wins, so its final text is not
        // checked.
        controls.addedCount.SetText(std::to_string(row));
      }
    });
  }
  // The workers are joined before the stop flag is set, so that appending and reading go on for as
  // long as they write.
  for (std::thread& worker : workers) worker.join();
  stop.store(true);
  appender.join();
  reader.join();

  EXPECT_EQ(controls.progressBar.Position(), kThreads * kRowsPerThread);
  for (int row = 0; row < kThreads * kRowsPerThread; ++row) {
    ASSERT_EQ(list.CellText(row, 1), "buyer-" + std::to_string(row));
    ASSERT_EQ(list.CellText(row, 2), "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6");
    ASSERT_EQ(list.CellText(row, 3), row % 2 == 0 ? "tag ok, even row" : "tag refused, odd row");
  }
  for (int row = kThreads * kRowsPerThread; row < list.RowCount(); ++row) {
    ASSERT_EQ(list.CellText(row, 1), "appended while the run goes");
  }
  // Three cell writes for each of 16,000 rows make 48,000. It is a lower bound because the
  // appender's writes are counted too, and their number differs from run to run.
  EXPECT_GE(notifications.load(), kThreads * kRowsPerThread * 3);
}

}  // namespace
}  // namespace marlowen
