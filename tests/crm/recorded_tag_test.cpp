// The tag on record is the tag the request carried: the seller switches tags while a run
// goes (as the status line tells them to after a full tag), and every row is recorded and
// exported under the grouping ID its own member-group request sent. So is the shop: a login
// name changed in the middle of a run files each buyer under the shop its own trade card
// was asked for, with the tag its own member group was sent to.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "crm_fixture.h"
#include "journal/journal.h"
#include "journal/list_recorder.h"
#include "sheets/export.h"
#include "support/list_recording.h"
#include "support/succeeded.h"
#include "text/url_coding.h"

namespace marlowen::test {
namespace {

class RecordedTagTest : public CrmFixture {
 protected:
  RecordedTagTest() : CrmFixture(SlowOptions()) {}
  static standin::MarketplaceOptions SlowOptions() {
    standin::MarketplaceOptions options = DefaultOptions();
    options.latencyMs = 60;
    return options;
  }
};

TEST_F(RecordedTagTest, TagSwitchedMidRunIsRecordedAsEachRequestSentIt) {
  char folder[] = "/tmp/recorded-tag-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  Journal journal(std::string(folder) + "/marlowen/journal.sqlite3");
  ASSERT_TRUE(journal.Ok()) << journal.FailureReason();
  ListRecorder recorder(journal, controls_.buyerList);
  SignIn();
  recorder.BeginImport(FileNamed("buyers.txt"), "seller");
  std::vector<std::string> ids;
  for (int i = 0; i < 16; ++i) ids.push_back("switch" + std::to_string(i));
  AddBuyers(ids);
  recorder.EndImport();
  SelectTag("VIP&*1001|");
  controls_.threadCount.SetText("3");

  StartRun(context_);
  // Some rows are tagged under the first tag, then the seller picks another in the middle.
  for (int i = 0; i < 2000 && Requests(kMemberGroup).size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  SelectTag("新客户&*1003|");
  controls_.loginName.SetText("other:cs1");
  ASSERT_TRUE(desktop_.WaitForBoxes("处理完毕", 1, std::chrono::seconds(60)));
  ASSERT_TRUE(WaitForRunThreads(context_, 60000000));

  // What the marketplace received: buyer ID -> grouping ID.
  std::map<std::string, std::string> sentGroup;
  for (const auto& request : Requests(kMemberGroup)) {
    sentGroup[QueryValue(request.target, "buyerId")] = QueryValue(request.target, "groupingId");
  }
  // Wangwang ID -> the login name its trade card was asked for.
  std::map<std::string, std::string> sentLogin;
  for (const auto& request : Requests(kTradeCard)) {
    const std::string uid = UrlDecode(QueryValue(request.target, "uid"));
    sentLogin[uid.substr(std::string("cntaobao").size())] =
        UrlDecode(QueryValue(request.target, "loginId")).substr(std::string("cntaobao").size());
  }
  journal.Flush();
  const std::string csv = std::string(folder) + "/result.csv";
  ASSERT_TRUE(test::Succeeded(ExportCsv(csv, RowsOfList(controls_.buyerList, &journal, controls_.buyerList.RowCount()))));

  Journal reopened(std::string(folder) + "/marlowen/journal.sqlite3");
  std::vector<JournalRow> recorded;
  ASSERT_TRUE(reopened.ReadRows(1, 0, 100, recorded));
  ASSERT_EQ(recorded.size(), ids.size());
  std::set<std::string> groupsSeen;
  std::set<std::string> loginsSeen;
  for (std::size_t row = 0; row < ids.size(); ++row) {
    SCOPED_TRACE(ids[row]);
    const std::string buyer = server_.BuyerIdOf(ids[row]);
    ASSERT_EQ(sentGroup.count(buyer), 1u) << buyer;
    const std::string sent = sentGroup[buyer];
    groupsSeen.insert(sent);
    const std::string login = sentLogin[ids[row]];
    loginsSeen.insert(login);
    const std::string otherShop = login == "seller" ? "other" : "seller";
    EXPECT_EQ(reopened.KnownDone(login, sent, {ids[row]}), std::vector<bool>{true}) << login;
    EXPECT_EQ(reopened.KnownDone(otherShop, sent, {ids[row]}), std::vector<bool>{false}) << login;
    EXPECT_EQ(reopened.KnownDone(login, sent == "1001" ? "1003" : "1001", {ids[row]}), std::vector<bool>{false});
    EXPECT_EQ(recorded[row].tagId, sent);
    EXPECT_EQ(recorded[row].tagName, sent == "1001" ? "VIP" : Local("新客户"));
    EXPECT_EQ(journal.RowDetails(static_cast<int>(row)).tagName, sent == "1001" ? "VIP" : Local("新客户")) << "the export's tag";
  }
  EXPECT_EQ(groupsSeen, (std::set<std::string>{"1001", "1003"})) << "the switch fell between rows of the run";
  EXPECT_EQ(loginsSeen, (std::set<std::string>{"seller", "other:cs1"})) << "the switch fell between rows of the run";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marlowen::test
