// The seller's program killed with SIGKILL at random moments of a run, some of them while
// the journal is writing, and started again each time: "载入上次名单", "继续添加". The
// stand-in runs here, in the test, so it counts every buyer across all the lives; the
// journal is read straight from its file between lives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "marketplace.h"
#include "pages.h"
#include "support/stand_in_log.h"
#include "text/code_page.h"

extern char** environ;

namespace marlowen {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBuyers = 360;
constexpr int kKills = 22;
constexpr int kThreads = 4;  // what each life types into "线程数"

// One life of the program as a child process, its standard output read line by line.
// This process's environment for a life of the program, its record and its single-instance
// mark under `scratch` (data/ and run/), offscreen.
std::vector<std::string> LifeEnvironment(const fs::path& scratch) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(entry);
  }
  env.push_back("XDG_DATA_HOME=" + (scratch / "data").string());
  env.push_back("XDG_RUNTIME_DIR=" + (scratch / "run").string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
  env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu");
  return env;
}

// A fresh folder for the lives of one test, with the data/ and run/ folders that
// LifeEnvironment points at.
fs::path MakeScratch(const std::string& name) {
  const fs::path scratch = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "data");
  fs::create_directories(scratch / "run");
  ::chmod((scratch / "run").c_str(), 0700);
  return scratch;
}

class Life {
 public:
  Life(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // The browser's chatter of many lives would bury what the test says.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  ~Life() {
    if (pid_ > 0 && !ended_) Kill();
    if (out_ >= 0) ::close(out_);
  }

  // Waits for a line starting with `line`, or "failed"; false when it does not come.
  bool WaitForLine(const std::string& line, int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
      if (Saw(line)) return true;
      if (Saw("failed")) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return Saw(line);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool Saw(const std::string& line) const {
    return output_.rfind(line, 0) == 0 || output_.find("\n" + line) != std::string::npos;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }
  void Terminate() { ::kill(pid_, SIGTERM); }
  // Waits for the process to end; its exit code, or -1 when a signal ended it.
  int Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Started() const { return pid_ > 0; }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  std::string output_;
};

// The journal's file as another reader sees it between two lives.
class JournalFile {
 public:
  explicit JournalFile(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~JournalFile() { sqlite3_close(db_); }
  bool Open() const { return db_ != nullptr; }

  // Wangwang ID (local bytes) -> add or tag status, of the most recent list.
  std::map<std::string, std::string> AddStatuses() const { return Statuses("add_status"); }
  std::map<std::string, std::string> TagStatuses() const { return Statuses("tag_status"); }
  // The first column of the first row of `sql`.
  std::string Value(const std::string& sql) const {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    std::string answer = "<none>";
    if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) answer = Column(statement, 0);
    sqlite3_finalize(statement);
    return answer;
  }
  std::string IntegrityCheck() const {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &statement, nullptr);
    std::string answer;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) answer += Column(statement, 0);
    sqlite3_finalize(statement);
    return answer;
  }

 private:
  std::map<std::string, std::string> Statuses(const std::string& column) const {
    std::map<std::string, std::string> statuses;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_,
                       ("SELECT wangwang, " + column +
                        " FROM rows WHERE list_id = (SELECT max(id) FROM lists) ORDER BY idx")
                           .c_str(),
                       -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      statuses[Column(statement, 0)] = Column(statement, 1);
    }
    sqlite3_finalize(statement);
    return statuses;
  }
  static std::string Column(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : "";
  }
  sqlite3* db_ = nullptr;
};

// Tells when the journal's write-ahead log is written to.
class WalWatch {
 public:
  explicit WalWatch(const fs::path& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY);
  }
  ~WalWatch() { ::close(fd_); }
  void Drain() {
    char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }
  // True when a write to the log came within `milliseconds`.
  bool WaitForWrite(int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).ends_with("-wal")) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
};

TEST(JournalKillTest, EveryAddedBuyerIsRecordedAcrossKillsAndRestarts) {
  const fs::path scratch = MakeScratch("marlowen_kill");
  const fs::path journalFolder = scratch / "data" / "marlowen";
  const std::string journalPath = (journalFolder / "journal.sqlite3").string();

  // The buyers, some of them Chinese names as sellers' files hold them (GBK).
  std::vector<std::string> ids;
  {
    std::ofstream file(scratch / "buyers.txt", std::ios::binary);
    for (int i = 0; i < kBuyers; ++i) {
      const std::string id = (i % 9 == 0 ? Utf8ToLocal("买家") : std::string("killbuyer")) + std::to_string(i);
      ids.push_back(id);
      file << id << "\r\n";
    }
  }

  standin::MarketplaceOptions options;
  options.notice.popup = false;
  standin::MarketplaceServer market(options);
  const std::string certificate = MARLOWEN_DEMO_CERT;
  const std::string key = certificate.substr(0, certificate.rfind('/')) + "/key.pem";
  ASSERT_TRUE(market.Start("127.0.0.1", 0));
  ASSERT_TRUE(market.StartTls("127.0.0.1", 0, certificate, key));

  const std::vector<std::string> env = LifeEnvironment(scratch);
  auto args = [&](const std::string& mode) {
    std::vector<std::string> a = {SELLER_LIFE, std::to_string(market.Port()), std::to_string(market.TlsPort()), mode};
    if (mode == "first") a.push_back((scratch / "buyers.txt").string());
    return a;
  };

  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::map<std::string, int> inFlight;  // Wangwang ID (local) -> kills it was in flight at
  int kills = 0;
  int killsInWrites = 0;
  bool finished = false;
  std::unique_ptr<WalWatch> wal;
  for (int life = 0; kills < kKills && !finished; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    const std::size_t logStart = market.RequestLog().size();
    Life child(args(life == 0 ? "first" : "resume"), env);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForLine("running", 60000)) << child.Output();
    if (!wal) wal = std::make_unique<WalWatch>(journalFolder);
    wal->Drain();
    // Every other kill waits for the journal to write and strikes at once, inside the
    // write; the rest strike at any moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(10, 300)(random)));
    const bool inWrite = life % 2 == 1 && wal->WaitForWrite(2000);
    if (child.WaitForLine("finished", 0)) {
      finished = child.Reap() == 0;
      break;
    }
    child.Kill();
    ++kills;
    if (inWrite) ++killsInWrites;

    // The rows in flight at this kill: asked about in this life, and without an add status
    // in the record. Only these may be added once more by the next life.
    JournalFile journal(journalPath);
    ASSERT_TRUE(journal.Open());
    const std::map<std::string, std::string> statuses = journal.AddStatuses();
    std::set<std::string> flying;
    const std::vector<standin::LoggedRequest> log = market.RequestLog();
    for (std::size_t i = logStart; i < log.size(); ++i) {
      const std::string& target = log[i].target;
      if (target.rfind("/wangwang/updateMemberInfo.do?", 0) != 0) continue;
      const std::size_t name = target.find("&name=");
      const std::string id =
          Utf8ToLocal(standin::PercentDecode(target.substr(name + 6, target.find('&', name + 6) - name - 6)));
      auto status = statuses.find(id);
      if (status != statuses.end() && status->second.empty()) flying.insert(id);
    }
    EXPECT_LE(flying.size(), static_cast<std::size_t>(kThreads)) << "more rows in flight than workers";
    for (const std::string& id : flying) ++inFlight[id];
  }
  if (!finished) {
    Life last(args("resume"), env);
    ASSERT_TRUE(last.WaitForLine("finished", 90000)) << last.Output();
    EXPECT_EQ(last.Reap(), 0);
  }
  EXPECT_GE(kills, 20);
  EXPECT_GE(killsInWrites, 5);

  // What the marketplace did, buyer by buyer, against what the record says.
  std::map<std::string, int> added;
  for (const standin::LoggedRequest& request : market.RequestLog()) {
    if (request.answer != "added") continue;
    const std::size_t name = request.target.find("&name=");
    ++added[Utf8ToLocal(
        standin::PercentDecode(request.target.substr(name + 6, request.target.find('&', name + 6) - name - 6)))];
  }
  JournalFile journal(journalPath);
  ASSERT_TRUE(journal.Open());
  EXPECT_EQ(journal.IntegrityCheck(), "ok");
  const std::map<std::string, std::string> statuses = journal.AddStatuses();
  const std::map<std::string, std::string> tagStatuses = journal.TagStatuses();
  ASSERT_EQ(statuses.size(), ids.size());
  const std::string addedText = Utf8ToLocal("添加成功");
  for (const std::string& id : ids) {
    SCOPED_TRACE(LocalToUtf8(id));
    EXPECT_GE(added[id], 1) << "never added";
    EXPECT_EQ(statuses.at(id), addedText);
    EXPECT_EQ(LocalToUtf8(tagStatuses.at(id)), "标签成功") << "added, but its tag step lost to a kill";
    EXPECT_LE(added[id], 1 + inFlight[id]) << "added again without having been in flight at a kill";
  }
  std::printf("%d kills, %d of them inside a journal write; %zu buyers added twice or more\n", kills, killsInWrites,
              static_cast<std::size_t>(std::count_if(added.begin(), added.end(),
                                                     [](const auto& a) { return a.second > 1; })));
  market.Stop();
  fs::remove_all(scratch);
}

// Killed while every worker has its buyer added and waits on the tag step: the record may
// not keep such a row as added with no tag status, which no command would ever work again.
// After "载入上次名单" and "继续添加" every buyer is in the tag, and only the rows that were
// in flight at the kill were asked for twice.
TEST(JournalKillTest, RowKilledBetweenItsAddAndItsTagIsWorkedAgain) {
  constexpr int kRows = 10;
  const fs::path scratch = MakeScratch("marlowen_halfrow");
  std::vector<std::string> ids;
  {
    std::ofstream file(scratch / "buyers.txt", std::ios::binary);
    for (int i = 0; i < kRows; ++i) {
      ids.push_back("halfrow" + std::to_string(i));
      file << ids.back() << "\r\n";
    }
  }
  standin::MarketplaceOptions options;
  options.notice.popup = false;
  options.stalls = {"/member/resultMessage.htm"};  // the tag step never answers
  standin::MarketplaceServer market(options);
  const std::string certificate = MARLOWEN_DEMO_CERT;
  ASSERT_TRUE(market.Start("127.0.0.1", 0));
  ASSERT_TRUE(market.StartTls("127.0.0.1", 0, certificate, certificate.substr(0, certificate.rfind('/')) + "/key.pem"));
  const std::vector<std::string> env = LifeEnvironment(scratch);
  const std::string http = std::to_string(market.Port());
  const std::string tls = std::to_string(market.TlsPort());
  const std::string journalPath = (scratch / "data" / "marlowen" / "journal.sqlite3").string();

  std::set<std::string> inFlight;
  {
    Life first({SELLER_LIFE, http, tls, "first", (scratch / "buyers.txt").string()}, env);
    ASSERT_TRUE(first.WaitForLine("running", 60000)) << first.Output();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (market.TargetsFor("/member/resultMessage.htm").size() < static_cast<std::size_t>(kThreads) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(market.TargetsFor("/member/resultMessage.htm").size(), static_cast<std::size_t>(kThreads));
    first.Kill();
    const std::multiset<std::string> asked = test::UpdatesAsked(market, 0);
    inFlight.insert(asked.begin(), asked.end());
    ASSERT_EQ(inFlight.size(), static_cast<std::size_t>(kThreads));
  }
  market.Configure([](standin::MarketplaceOptions& o) { o.stalls.clear(); });
  {
    Life resume({SELLER_LIFE, http, tls, "resume"}, env);
    ASSERT_TRUE(resume.WaitForLine("finished", 90000)) << resume.Output();
    EXPECT_EQ(resume.Reap(), 0);
  }

  std::map<std::string, int> tagged;  // buyer ID -> tag steps carried out
  for (const standin::LoggedRequest& request : market.RequestLog()) {
    if (request.answer != "tagged") continue;
    ++tagged[test::QueryValue(request.target, "buyerId")];
  }
  const std::multiset<std::string> asked = test::UpdatesAsked(market, 0);
  JournalFile journal(journalPath);
  ASSERT_TRUE(journal.Open());
  const std::map<std::string, std::string> adds = journal.AddStatuses();
  const std::map<std::string, std::string> tags = journal.TagStatuses();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(tagged[market.BuyerIdOf(id)], 1) << "not in the tag once";
    EXPECT_EQ(LocalToUtf8(adds.at(id)), "添加成功");
    EXPECT_EQ(LocalToUtf8(tags.at(id)), "标签成功");
    EXPECT_GE(asked.count(id), 1u);
    EXPECT_LE(asked.count(id), inFlight.count(id) ? 2u : 1u) << "asked again without having been in flight";
  }
  market.Stop();
  fs::remove_all(scratch);
}

// A logout sends SIGTERM: the program closes as if the seller closed the window, also in
// the seconds after a large import while the record catches up, and the list is in the
// record whole.
TEST(TerminationTest, SigtermAfterAnImportClosesAndKeepsTheWholeList) {
  constexpr int kRows = 300000;
  const fs::path scratch = MakeScratch("marlowen_term");
  {
    std::ofstream file(scratch / "buyers.txt", std::ios::binary);
    for (int i = 0; i < kRows; ++i) file << "termbuyer" << i << "\r\n";
  }
  standin::MarketplaceOptions options;
  options.notice.popup = false;
  standin::MarketplaceServer market(options);
  const std::string certificate = MARLOWEN_DEMO_CERT;
  ASSERT_TRUE(market.Start("127.0.0.1", 0));
  ASSERT_TRUE(market.StartTls("127.0.0.1", 0, certificate, certificate.substr(0, certificate.rfind('/')) + "/key.pem"));
  const std::vector<std::string> env = LifeEnvironment(scratch);
  Life child({SELLER_LIFE, std::to_string(market.Port()), std::to_string(market.TlsPort()), "import",
              (scratch / "buyers.txt").string()},
             env);
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.WaitForLine("imported", 120000)) << child.Output();
  child.Terminate();
  EXPECT_EQ(child.Reap(), 0) << "closed as the window closes, not ended by the signal";

  JournalFile journal((scratch / "data" / "marlowen" / "journal.sqlite3").string());
  ASSERT_TRUE(journal.Open());
  EXPECT_EQ(journal.Value("SELECT count(*) || ' ' || sum(whole) FROM lists"), "1 1");
  EXPECT_EQ(journal.Value("SELECT count(*) FROM rows"), std::to_string(kRows));
  EXPECT_EQ(journal.Value("SELECT wangwang FROM rows WHERE idx = " + std::to_string(kRows - 1)),
            "termbuyer" + std::to_string(kRows - 1));
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace marlowen
