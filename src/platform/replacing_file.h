#pragma once

// A file written in place of another, whole or not at all: the seller's last good file
// (an export) must survive a full disk, a killed program or any other failure. The new
// content goes to a file of its own in the target's folder and takes the target's name, by
// a rename, only once it is whole and on the disk.

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace marlowen {

class ReplacingFile {
 public:
  // Opens the new file beside `target`; Problem() says why when it could not.
  explicit ReplacingFile(const std::string& target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Empty while the file is usable, else one line of UTF-8 saying why not.
  const std::string& Problem() const { return problem_; }
  // A path that opens the same new file, for writers that take a file name.
  const std::string& WritePath() const { return writePath_; }

  // Writes all of `bytes`; false (and Problem() set) when they could not be.
  bool Write(const char* bytes, std::size_t size);
  // Marks the file as failed with `why` (the writer's own reason).
  void Fail(std::string why);
  // Syncs the file and puts it in the target's place. On any failure, and when the object
  // goes uncommitted, the target is as it was and the new file is gone.
  Result<> Commit();

 private:
  void Failed(int error);

  std::string target_;       // as the seller named it, for the messages
  std::string destination_;  // the file replaced: the target, or where its link points
  std::string folder_;
  std::string writePath_;
  std::string namedPath_;  // the new file's own name in the folder, once it has one
  std::string problem_;
  int fd_ = -1;
  int replacedMode_ = -1;  // the permissions of the file replaced, if there is one
};

}  // namespace marlowen
