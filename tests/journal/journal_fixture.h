#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "journal/journal.h"
#include "journal/list_recorder.h"
#include "platform/controls.h"
#include "support/list_recording.h"

namespace marlowen {

// Texts as the list holds them, in the local code page.
inline const std::string kAdded = "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6";          // 添加成功
inline const std::string kAddFailed = "\xCC\xED\xBC\xD3\xCA\xA7\xB0\xDC";      // 添加失败
inline const std::string kTagged = "\xB1\xEA\xC7\xA9\xB3\xC9\xB9\xA6";         // 标签成功
inline const std::string kTagFailed = "\xB1\xEA\xC7\xA9\xCA\xA7\xB0\xDC";      // 标签失败
inline const std::string kTooLong = "\xD5\xCA\xBA\xC5\xB9\xFD\xB3\xA4";        // 帐号过长

// Starts `body` in a child process, handing it the write end of a pipe whose read end comes
// back through `fromChild`; -1 when no child could be made.
inline pid_t StartChild(int& fromChild, const std::function<void(int toParent)>& body) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    body(ends[1]);
    _exit(0);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return -1;
  }
  fromChild = ends[0];
  return child;
}

// A journal on a file, and a list it records, as the program has them.
struct WatchedJournal {
  explicit WatchedJournal(const std::string& path) : journal(path), recorder(journal, list) {}
  // Whether it opened; says why not when it did not.
  bool Ok() {
    if (journal.Ok()) return true;
    ADD_FAILURE() << journal.FailureReason();
    return false;
  }
  ListControl list;
  Journal journal;
  ListRecorder recorder;
};

// A fresh folder per test, removed afterwards; the journal goes into a folder of its own
// below it, as it does below the data home.
class JournalFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/journal-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/marlowen/journal.sqlite3";
  }
  void TearDown() override {
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(root_);
  }

  // Runs `sql` on a connection of its own, with ?1 bound to a time longer ago than the
  // record keeps finished lists and known buyers: what the record holds made old.
  void Age(const char* sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_bind_int64(statement, 1, std::time(nullptr) - (Journal::kKeepFinishedDays + 1) * 86400);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }

  // One value from a connection of its own, as another program would see the file.
  std::string QueryOther(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::string result = "<no answer>";
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        const void* bytes = sqlite3_column_blob(statement, 0);
        result.assign(bytes == nullptr ? "" : static_cast<const char*>(bytes),
                      static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
  }

  // Waits for the record's clean-up, which goes in steps beside the writes, to make `sql`
  // give `expected`; what it gives then. The five minutes are a hang guard only: under the
  // thread sanitizer on a busy machine the steps take minutes.
  std::string AwaitOther(const std::string& sql, const std::string& expected) const {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::string value = QueryOther(sql);
    while (value != expected && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      value = QueryOther(sql);
    }
    return value;
  }

  std::string root_;
  std::string path_;
};

}  // namespace marlowen
