#pragma once

// The OLE compound file that holds an XLS workbook (and any Office file under a password):
// a small file system of fixed-size sectors. Only what reading one stream needs: its
// directory entry by name, its bytes read in order from any offset.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace marlowen {

// Both the container and the workbook inside it store their numbers little-endian.
inline std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class CompoundFile {
 public:
  // Opens the file; Problem() says why it cannot be read as a compound file.
  explicit CompoundFile(const std::string& path);
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  // Empty when the file opened as a compound file; else the reason, for the log.
  const std::string& Problem() const { return problem_; }

  // One stream of the file, read in order.
  class Stream {
   public:
    std::uint64_t Size() const { return size_; }
    std::uint64_t Position() const { return at_; }
    // Moves to `offset`; false past the end.
    bool Seek(std::uint64_t offset);
    // Reads `count` bytes; false when the stream ends first or a sector cannot be read.
    bool Read(void* into, std::size_t count);

   private:
    friend class CompoundFile;
    const CompoundFile* file_ = nullptr;
    std::vector<std::uint32_t> sectors_;  // the stream's sectors in order
    std::string small_;                   // a stream kept in the mini stream, read whole
    bool inMiniStream_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t at_ = 0;
  };

  // The stream of that name (UTF-16 names compared as ASCII), or false.
  bool OpenStream(const std::string& name, Stream& stream) const;
  // Whether the file holds a stream or storage of that name.
  bool Holds(const std::string& name) const;

 private:
  struct Entry {
    std::string name;  // its ASCII characters; others as '?'
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  bool ReadAt(std::uint64_t offset, void* into, std::size_t count) const;
  bool ReadSector(std::uint32_t sector, void* into) const;
  // The sectors of the chain that begins at `start`, through `table`; empty when it is broken.
  std::vector<std::uint32_t> Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                   std::uint64_t limit) const;
  bool Load();
  const Entry* Find(const std::string& name) const;

  mutable std::ifstream file_;
  std::uint64_t fileSize_ = 0;
  std::uint32_t sectorSize_ = 512;
  std::uint32_t miniSectorSize_ = 64;
  std::uint32_t miniCutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<Entry> entries_;
  std::string problem_;
};

}  // namespace marlowen
