/*
 * Opens real files, a fifo and devices by path with OpenRegularFile, and checks either the problem
 * and errno of a refusal or the lines that a TextLineReader gets from the `read` of the opened
 * file. The fixture gives each test a folder named after the process id, so test processes running
 * side by side do not share files.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text_file.h"
#include "text/text_line_reader.h"

namespace marlowen {
namespace {

using Lines = std::vector<std::string>;

// Each line becomes a string of its own before the next call to NextLine, so the result does not
// depend on the reader afterwards.
Lines ReadAll(TextLineReader& reader) {
  Lines lines;
  while (!reader.AtEnd()) lines.emplace_back(reader.NextLine());
  return lines;
}

class TextFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Deleting a file takes write permission on its folder, not on the file, so the files whose
  // permissions a test took away go too.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_ = [] {
    auto d = std::filesystem::temp_directory_path() / ("text_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
};

TEST_F(TextFileTest, OnlyARegularFileOpensAndNothingElseMakesTheCallerWait) {
  const std::filesystem::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: a blocking open would wait forever
  struct Refused {
    std::string path;
    FileProblem problem;
  };
  const Refused cases[] = {
      {"", FileProblem::kMissing},
      {(dir_ / "missing.txt").string(), FileProblem::kMissing},
      {(dir_ / "missing" / "below.txt").string(), FileProblem::kMissing},
      {dir_.string(), FileProblem::kFolder},
      {fifo.string(), FileProblem::kNotRegularFile},
      {"/dev/zero", FileProblem::kNotRegularFile},  // would never end
      {"/dev/null", FileProblem::kNotRegularFile},
  };
  for (const Refused& c : cases) {
    // An open that waits would hang the test: give it a writer after a while and fail.
    auto opening = std::async(std::launch::async, [&c] { return OpenRegularFile(c.path); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": the open waits";
      // A writer releases an open that is blocked on the fifo. Without it the wait below would
      // hang, and so would the future's destructor.
      const int writer = ::open(fifo.c_str(), O_WRONLY);
      opening.wait();
      ::close(writer);
      continue;
    }
    const OpenedFile file = opening.get();
    EXPECT_EQ(file.problem, c.problem) << c.path;
    // The system opens a folder or /dev/null for reading without an error, so the refusal has to
    // supply one itself.
    EXPECT_NE(file.error, 0) << c.path;
    EXPECT_FALSE(file.read) << c.path;
  }
}

TEST_F(TextFileTest, UnreadableFileTellsWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto path = Write("secret.txt", "a\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  const OpenedFile file = OpenRegularFile(path.string());
  EXPECT_EQ(file.problem, FileProblem::kNoPermission);
  EXPECT_EQ(file.error, EACCES);
}

TEST_F(TextFileTest, ReadOnlyFileIsRead) {
  const auto path = Write("ro.txt", "a\nb\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  const OpenedFile file = OpenRegularFile(path.string());
  ASSERT_EQ(file.problem, FileProblem::kNone);
  TextLineReader reader(file.read);
  // The last line feed ends "b" and starts no empty third line.
  EXPECT_EQ(ReadAll(reader), (Lines{"a", "b"}));
}

TEST_F(TextFileTest, LongLineWithoutLineFeedComesWholeWithoutALimit) {
  // 50 << 20 is 52,428,800 bytes.
  std::string bytes(50u << 20, 'x');
  bytes[12345] = '\xB0';  // a double-byte character in the middle
  const auto path = Write("long.txt", bytes);
  TextLineReader reader(OpenRegularFile(path.string()).read);
  ASSERT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.NextLine(), bytes);
  EXPECT_FALSE(reader.LastLineCut());
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(TextFileTest, MovedReaderKeepsReadingTheFile) {
  const auto path = Write("moved.txt", "a\nb\nc\n");
  TextLineReader first(OpenRegularFile(path.string()).read);
  EXPECT_EQ(first.NextLine(), "a");
  // Anything the first reader took from the file beyond "a" has to move along, or "b" would be
  // lost.
  TextLineReader second = std::move(first);
  EXPECT_EQ(ReadAll(second), (Lines{"b", "c"}));
}

}  // namespace
}  // namespace marlowen
