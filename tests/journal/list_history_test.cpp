// "历史名单"'s reading of the record: each whole list's figures from a record made through
// the journal's own operations (imports, workers' outcomes, skips, an import that never
// ended, two shops), read in pages; the last list left to do of one shop; and a deleted
// list, which goes with its rows and leaves its buyers known.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "journal_fixture.h"
#include "platform/controls.h"

namespace marlowen {
namespace {

const TagChoice kVip = {"VIP\xBB\xE1\xD4\xB1", "1002"};  // VIP会员
const TagChoice kB = {"B", "2002"};
const TagChoice kC = {"C", "3003"};
const std::string kSkipped = "\xD2\xD1\xCC\xF8\xB9\xFD";            // 已跳过
const std::string kInTag = "\xD2\xD1\xD4\xDA\xB1\xEA\xC7\xA9\xD6\xD0";  // 已在标签中
constexpr std::int64_t kDay = 86400;
// Days before today: the record's own clock check and retention leave such lists alone.
const std::int64_t kFirstDay = std::time(nullptr) / kDay * kDay - 3 * kDay;

void Import(ListControl& list, const std::vector<std::string>& ids, const std::vector<std::string>& marks = {}) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    list.AppendImportedRow({std::to_string(i + 1), ids[i], i < marks.size() ? marks[i] : std::string()});
  }
}

// A worker's outcome, from a thread of its own, with the login its requests carried.
void Outcome(ListControl& list, int row, RowStep step, const std::string& text, const TagChoice& tag,
             const std::string& login) {
  std::thread([&] { list.WriteOutcome({1, row, step, text, tag, login}); }).join();
}

void Done(ListControl& list, int row, const TagChoice& tag, const std::string& login) {
  Outcome(list, row, RowStep::kMemberUpdate, kAdded, {}, login);
  Outcome(list, row, RowStep::kMemberGroup, kTagged, tag, login);
}

class ListHistoryTest : public JournalFolder {
 protected:
  // Four lists on three days, for two shops; the third's import never ends.
  void MakeRecord() {
    ListControl list;
    std::int64_t now = kFirstDay;
    Journal journal(path_, [&now] { return now; });
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    ListRecorder recorder(journal, list);

    recorder.BeginImport(FileNamed("a.txt"), "shopA");
    Import(list, {"alice", "bob", "carol", std::string(300, '7')}, {"", "", "", kTooLong});
    recorder.EndImport();
    Done(list, 0, kVip, "shopA");
    Outcome(list, 1, RowStep::kMemberUpdate, kAddFailed, {}, "shopA");
    Outcome(list, 1, RowStep::kMemberGroup, kTagFailed, kVip, "shopA");

    now += kDay;
    recorder.BeginImport(FileNamed("b.txt"), "shopB:kf1");
    Import(list, {"dave", "erin", "frank", "grace"});
    recorder.EndImport();
    Done(list, 4, kB, "shopB:kf1");
    list.WriteSkipped({2, {5}, kSkipped, kInTag, kVip});
    Outcome(list, 6, RowStep::kMemberUpdate, kAdded, {}, "shopB:kf1");
    Outcome(list, 6, RowStep::kMemberGroup, kTagFailed, kC, "shopB:kf1");

    recorder.BeginImport(FileNamed("never-ended.txt"), "shopA");
    Import(list, {"heidi", "ivan"});
    now += kDay;
    recorder.BeginImport(FileNamed("d.txt"), "shopA");
    Import(list, {"judy", "mallory"});
    recorder.EndImport();
    Done(list, 10, kVip, "shopA");
    Done(list, 11, kVip, "shopA");
    journal.Flush();
    // The window holds every list of this run: none of them may go.
    EXPECT_FALSE(journal.DeleteList(1));
  }
};

struct Figures {
  std::string fileName;
  std::int64_t importedAt;
  std::string shop;
  std::int64_t rows, added, tagged, failed, unfinished;
  std::vector<std::string> tags;
};

TEST_F(ListHistoryTest, FiguresOfEachWholeListNewestFirstInPages) {
  MakeRecord();
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  const std::vector<Figures> expected = {
      {"d.txt", kFirstDay + 2 * kDay, "shopA", 2, 2, 2, 0, 0, {kVip.name}},
      // A skipped row is in its tag; a tag whose step failed is no tag of the list's.
      {"b.txt", kFirstDay + kDay, "shopB", 4, 2, 1, 1, 1, {"B", kVip.name}},
      // A line the import marked is neither left to do nor failed.
      {"a.txt", kFirstDay, "shopA", 4, 1, 1, 1, 1, {kVip.name}},
  };
  for (const int page : {1, 2, 10}) {
    std::vector<ListSummary> lists;
    std::int64_t before = 0;
    for (int pages = 0; pages < 10; ++pages) {
      const std::size_t had = lists.size();
      ASSERT_TRUE(journal.ReadListSummaries(before, page, lists));
      if (lists.size() == had) break;
      EXPECT_LE(lists.size() - had, static_cast<std::size_t>(page));
      before = lists.back().id;
    }
    ASSERT_EQ(lists.size(), expected.size()) << "pages of " << page;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Figures& e = expected[i];
      const ListSummary& l = lists[i];
      SCOPED_TRACE(e.fileName + ", pages of " + std::to_string(page));
      EXPECT_EQ(l.fileName, e.fileName);
      EXPECT_EQ(l.importedAt, e.importedAt);
      EXPECT_EQ(l.shop, e.shop);
      EXPECT_EQ(l.rows, e.rows);
      EXPECT_EQ(l.added, e.added);
      EXPECT_EQ(l.tagged, e.tagged);
      EXPECT_EQ(l.failed, e.failed);
      EXPECT_EQ(l.unfinished, e.unfinished);
      EXPECT_EQ(l.tagNames, e.tags);
    }
  }
}

TEST_F(ListHistoryTest, LastListLeftToDoIsTheShopsOwn) {
  MakeRecord();
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  const struct {
    std::optional<std::string> shop;
    std::string fileName;  // empty: none
  } cases[] = {
      {std::nullopt, "b.txt"},
      {"shopA", "a.txt"},  // not the newer b.txt of the other shop, nor the finished d.txt
      {"shopB", "b.txt"},  // a sub-account's list is its shop's
      {"shopC", ""},
  };
  for (const auto& c : cases) {
    const std::optional<JournalList> last = journal.LastUnfinishedList(c.shop);
    SCOPED_TRACE(c.shop.value_or("<any>"));
    EXPECT_EQ(last ? last->fileName : "", c.fileName);
  }
}

// A list imported before any login name was typed is no shop's in particular: every shop
// may carry it on, behind its own newer lists.
TEST_F(ListHistoryTest, ListOfNoShopIsEveryShops) {
  ListControl list;
  Journal journal(path_);
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  ListRecorder recorder(journal, list);
  recorder.BeginImport(FileNamed("nobody.txt"), "");
  Import(list, {"alice"});
  recorder.EndImport();
  recorder.BeginImport(FileNamed("own.txt"), "shopA");
  Import(list, {"bob"});
  recorder.EndImport();
  journal.Flush();
  for (const auto& [shop, fileName] : {std::pair{"shopA", "own.txt"}, {"shopB", "nobody.txt"}}) {
    const std::optional<JournalList> last = journal.LastUnfinishedList(std::string(shop));
    EXPECT_EQ(last ? last->fileName : "", fileName) << shop;
  }
}

TEST_F(ListHistoryTest, DeletedListGoesWithItsRowsAndItsBuyersStayKnown) {
  MakeRecord();
  {
    Journal journal(path_);
    ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
    EXPECT_TRUE(journal.DeleteList(3 + 1));  // d.txt: the never-ended list took id 3
  }
  EXPECT_EQ(QueryOther("SELECT count(*) FROM rows WHERE list_id = 4"), "0");
  Journal reopened(path_);
  ASSERT_TRUE(reopened.Ok()) << reopened.FailureReason();
  std::vector<ListSummary> lists;
  ASSERT_TRUE(reopened.ReadListSummaries(0, 10, lists));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].fileName, "b.txt");
  EXPECT_EQ(lists[1].fileName, "a.txt");
  EXPECT_EQ(reopened.KnownDone("shopA", kVip.id, {"judy", "mallory", "bob"}), (std::vector<bool>{true, true, false}));
}

// What an open history reads again: after each commit the writer names the lists whose
// rows or whose being in the record it touched, and nothing else; a list whose last rows
// are taken out leaves the record with them. Read by id, lists that are gone or not whole
// are left out.
TEST_F(ListHistoryTest, WriterNamesTheListsEachCommitTouched) {
  WatchedJournal watched(path_);
  ASSERT_TRUE(watched.Ok());
  auto& [list, journal, recorder] = watched;
  std::mutex mutex;
  std::set<std::int64_t> named;
  journal.SetListChangeHandler([&](const std::vector<std::int64_t>& lists) {
    std::lock_guard lock(mutex);
    named.insert(lists.begin(), lists.end());
  });
  // Once everything is committed, the lists named since the last step.
  const auto namedSince = [&] {
    journal.Flush();
    std::lock_guard lock(mutex);
    return std::exchange(named, {});
  };
  using Ids = std::set<std::int64_t>;
  const struct {
    const char* step;
    std::function<void()> act;
    Ids lists;
  } steps[] = {
      {"an import", [&] { recorder.BeginImport(FileNamed("a.txt"), "shopA"); Import(list, {"alice", "bob", "carol"}); recorder.EndImport(); }, {1}},
      {"an outcome", [&] { Done(list, 0, kVip, "shopA"); }, {1}},
      {"a skip", [&] { list.WriteSkipped({2, {1}, kSkipped, kInTag, kVip}); }, {1}},
      {"a setting", [&] { journal.SetSetting("skip_known_buyers", "1"); }, {}},
      {"a clear", [&] { list.Clear(); }, {}},
      {"a second import", [&] { recorder.BeginImport(FileNamed("b.txt"), "shopA"); Import(list, {"dave", "erin"}); recorder.EndImport(); }, {2}},
      {"a row taken out", [&] { list.DeleteRows({{0, 0}}); }, {2}},
      {"a deletion", [&] { EXPECT_TRUE(journal.DeleteList(1)); }, {1}},
      {"the last row taken out", [&] { list.DeleteRows({{0, 0}}); }, {2}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.act();
    EXPECT_EQ(namedSince(), step.lists);
  }
  std::vector<ListSummary> lists;
  ASSERT_TRUE(journal.ReadListSummaries(std::vector<std::int64_t>{1, 2, 3}, lists));
  EXPECT_TRUE(lists.empty()) << "a list with no rows left stays in the record";
  EXPECT_EQ(QueryOther("SELECT count(*) FROM lists"), "0");

  recorder.BeginImport(FileNamed("c.txt"), "shopA");
  Import(list, {"frank"});
  recorder.EndImport();
  recorder.BeginImport(FileNamed("not-whole.txt"), "shopA");
  Import(list, {"grace"});
  EXPECT_EQ(namedSince(), (Ids{3, 4})) << "a list not whole yet is named too: reading it finds nothing";
  ASSERT_TRUE(journal.ReadListSummaries(std::vector<std::int64_t>{4, 1, 3}, lists));
  ASSERT_EQ(lists.size(), 1u) << "only the whole list that is there";
  EXPECT_EQ(lists[0].fileName, "c.txt");
  EXPECT_EQ(lists[0].rows, 1);
  journal.SetListChangeHandler(nullptr);
  recorder.EndImport();
  EXPECT_EQ(namedSince(), Ids{}) << "a handler taken away was called";
}

}  // namespace
}  // namespace marlowen
