#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace marlowen {

// Fills up to `capacity` bytes; returns how many, 0 at the end, -1 on a read error.
using ByteSource = std::function<std::ptrdiff_t(char* buffer, std::size_t capacity)>;

// Why a file could not be opened for reading.
enum class FileProblem {
  kNone,
  kMissing,
  kNoPermission,
  kFolder,
  // A FIFO, a device or a socket: reading one may wait forever or never end.
  kNotRegularFile,
  kOther,  // `error` tells
};

struct OpenedFile {
  ByteSource read;  // set only when the file was opened; closes it when the last copy goes
  // Makes `read` start again from the file's first byte; false when it cannot.
  std::function<bool()> rewind;
  FileProblem problem = FileProblem::kNone;
  int error = 0;    // the errno value behind the problem
};

// Opens a regular file for reading only, and never waits doing so: the file is opened
// without blocking and refused unless it is a regular file, so a FIFO without a writer,
// a terminal or an endless device cannot hold the caller. Read-only, because the file is
// never written and a read-only file is still a buyer list.
OpenedFile OpenRegularFile(const std::string& path);

// A source that yields `first`, then what `rest` yields.
ByteSource PrependBytes(std::string first, ByteSource rest);

}  // namespace marlowen
