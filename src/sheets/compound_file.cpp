/*
 * Reads named streams out of an OLE compound file. The constructor loads the tables once: the
 * header leads to the FAT, and the FAT chains the sectors of the directory and of the mini FAT.
 * OpenStream then finds an entry and turns its start into a list of sectors, or copies a small
 * stream into memory; Stream::Read maps stream positions to file offsets through that list. File
 * reads after the size is taken go through ReadAt and move one shared file position, so two
 * threads must not read from one CompoundFile at once.
 */
#include "sheets/compound_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace marlowen {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kHeaderFatEntries = 109;
constexpr std::uint8_t kStream = 2;
constexpr std::uint8_t kRoot = 5;
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

CompoundFile::CompoundFile(const std::string& path) : file_(path, std::ios::binary) {
  if (!file_) {
    problem_ = "cannot open";
    return;
  }
  file_.seekg(0, std::ios::end);
  fileSize_ = static_cast<std::uint64_t>(file_.tellg());
  // Load names the reason only for a header it does not accept; its other failures get this
  // general one. An empty problem is what lets Holds and OpenStream use the tables.
  if (!Load() && problem_.empty()) problem_ = "damaged compound file";
}

bool CompoundFile::ReadAt(std::uint64_t offset, void* into, std::size_t count) const {
  // Compared by subtraction because offset + count could wrap around; the first test keeps the
  // subtraction from going below zero.
  if (offset > fileSize_ || count > fileSize_ - offset) return false;
  // An earlier short read leaves the stream's fail bits set, and every later read would fail with
  // them.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(static_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(file_.gcount()) == count;
}

bool CompoundFile::ReadSector(std::uint32_t sector, void* into) const {
  // Sector 0 comes after the header, which takes up one whole sector: with 512-byte sectors,
  // sector 3 begins at byte 2048.
  return ReadAt((static_cast<std::uint64_t>(sector) + 1) * sectorSize_, into, sectorSize_);
}

std::vector<std::uint32_t> CompoundFile::Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                                               std::uint64_t limit) const {
  std::vector<std::uint32_t> chain;
  // A chain never holds more links than the table: more is a loop.
  for (std::uint32_t at = start; at != kEndOfChain; at = table[at]) {
    // A number outside the table also covers the special marks for free or reserved sectors. An
    // empty result can mean a broken chain or one that ends at once, so callers check the length
    // they need.
    if (at >= table.size() || chain.size() >= table.size() || chain.size() >= limit) return {};
    chain.push_back(at);
  }
  return chain;
}

bool CompoundFile::Load() {
  unsigned char header[kHeaderBytes];
  if (!ReadAt(0, header, sizeof header) || std::memcmp(header, kSignature, 8) != 0) {
    problem_ = "no compound file signature";
    return false;
  }
  const std::uint16_t sectorShift = U16(header + 0x1E);
  const std::uint16_t miniShift = U16(header + 0x20);
  if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6) {
    problem_ = "unknown sector size";
    return false;
  }
  sectorSize_ = 1u << sectorShift;
  miniSectorSize_ = 1u << miniShift;
  // Every compound file keeps streams under 4096 bytes in the mini stream; another cutoff
  // would let a small file claim gigabytes of "small" stream.
  miniCutoff_ = U32(header + 0x38);
  if (miniCutoff_ != 4096) {
    problem_ = "unknown mini stream cutoff";
    return false;
  }
  const std::uint64_t sectors = fileSize_ / sectorSize_;  // at most; the header takes the first
  const std::uint32_t fatSectors = U32(header + 0x2C);
  if (fatSectors > sectors) return false;
  // Where the FAT's sectors are: the first 109 in the header, the rest in the DIFAT chain.
  std::vector<std::uint32_t> fatAt;
  // Stops at the announced count, since the unused slots of the header hold no sector numbers.
  for (std::size_t i = 0; i < kHeaderFatEntries && fatAt.size() < fatSectors; ++i) fatAt.push_back(U32(header + 0x4C + 4 * i));
  std::vector<unsigned char> sector(sectorSize_);
  std::uint32_t difat = U32(header + 0x44);
  for (std::uint32_t n = U32(header + 0x48); n > 0 && fatAt.size() < fatSectors; --n) {
    if (difat >= sectors || !ReadSector(difat, sector.data())) return false;
    // The last number of a DIFAT sector is the next DIFAT sector, not a FAT location: 512 bytes
    // hold 128 numbers, 127 of them locations.
    for (std::size_t i = 0; i + 1 < sectorSize_ / 4 && fatAt.size() < fatSectors; ++i) fatAt.push_back(U32(&sector[4 * i]));
    difat = U32(&sector[sectorSize_ - 4]);
  }
  if (fatAt.size() != fatSectors) return false;
  for (const std::uint32_t at : fatAt) {
    if (at >= sectors || !ReadSector(at, sector.data())) return false;
    // The FAT sectors are joined in order, so that fat_[n] is the sector that follows sector n in
    // its chain.
    for (std::size_t i = 0; i < sectorSize_ / 4; ++i) fat_.push_back(U32(&sector[4 * i]));
  }
  const std::vector<std::uint32_t> directory = Chain(U32(header + 0x30), fat_, sectors);
  if (directory.empty()) return false;
  for (const std::uint32_t at : directory) {
    if (!ReadSector(at, sector.data())) return false;
    for (std::size_t offset = 0; offset + kEntryBytes <= sectorSize_; offset += kEntryBytes) {
      const unsigned char* raw = &sector[offset];
      Entry entry;
      // The stored length counts bytes, the closing zero included; it is capped at the 64 bytes of
      // the name field so that a bad length cannot run into the fields behind it.
      const std::size_t nameBytes = std::min<std::size_t>(U16(raw + 64), 64);
      for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
        const std::uint16_t unit = U16(raw + i);
        if (unit == 0) break;
        entry.name += unit < 0x80 ? static_cast<char>(unit) : '?';
      }
      entry.type = raw[66];
      entry.start = U32(raw + 116);
      // Version 3 files keep only the low half of the size, and may leave junk in the high one.
      entry.size = sectorShift == 9 ? U32(raw + 120) : U64(raw + 120);
      entries_.push_back(std::move(entry));
    }
  }
  // OpenStream relies on this: the root entry's start is where the mini stream's own sectors
  // begin.
  if (entries_.empty() || entries_[0].type != kRoot) return false;
  const std::uint32_t miniFatSectors = U32(header + 0x40);
  if (miniFatSectors > 0) {
    const std::vector<std::uint32_t> chain = Chain(U32(header + 0x3C), fat_, sectors);
    if (chain.size() != miniFatSectors) return false;
    for (const std::uint32_t at : chain) {
      if (!ReadSector(at, sector.data())) return false;
      for (std::size_t i = 0; i < sectorSize_ / 4; ++i) miniFat_.push_back(U32(&sector[4 * i]));
    }
  }
  return true;
}

const CompoundFile::Entry* CompoundFile::Find(const std::string& name) const {
  // Goes through the entries in directory order, not down the storage tree, so the first match
  // wins whichever storage it belongs to. Type 0 marks an unused entry.
  for (const Entry& entry : entries_) {
    if (entry.type != 0 && SameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

bool CompoundFile::Holds(const std::string& name) const { return problem_.empty() && Find(name) != nullptr; }

bool CompoundFile::OpenStream(const std::string& name, Stream& stream) const {
  const Entry* entry = problem_.empty() ? Find(name) : nullptr;
  if (entry == nullptr || entry->type != kStream) return false;
  stream = Stream();
  // The stream keeps a plain pointer, so the CompoundFile must outlive it.
  stream.file_ = this;
  stream.size_ = entry->size;
  const std::uint64_t sectors = fileSize_ / sectorSize_;
  if (entry->size >= miniCutoff_) {
    stream.sectors_ = Chain(entry->start, fat_, sectors);
    // Fails for a broken chain, which comes back empty, and ensures that Read finds a sector for
    // each position below the size.
    return static_cast<std::uint64_t>(stream.sectors_.size()) * sectorSize_ >= entry->size;
  }
  // A small stream lives in the mini stream, itself a stream in the root's sectors: it is
  // read whole, a few kilobytes at most.
  const std::vector<std::uint32_t> root = Chain(entries_[0].start, fat_, sectors);
  const std::vector<std::uint32_t> minis = Chain(entry->start, miniFat_, miniFat_.size());
  if (static_cast<std::uint64_t>(minis.size()) * miniSectorSize_ < entry->size) return false;
  stream.inMiniStream_ = true;
  stream.small_.resize(static_cast<std::size_t>(entry->size));
  // Mini sector 10 begins at byte 640 of the mini stream: with 512-byte sectors that is 128 bytes
  // into the root's second sector. As 64 divides the sector size, a piece never spans two sectors.
  for (std::size_t i = 0; i * miniSectorSize_ < stream.small_.size(); ++i) {
    const std::uint64_t offset = static_cast<std::uint64_t>(minis[i]) * miniSectorSize_;
    const std::uint64_t inRoot = offset / sectorSize_;
    if (inRoot >= root.size()) return false;
    const std::size_t count = std::min<std::size_t>(miniSectorSize_, stream.small_.size() - i * miniSectorSize_);
    const std::uint64_t at = (static_cast<std::uint64_t>(root[inRoot]) + 1) * sectorSize_ + offset % sectorSize_;
    if (!ReadAt(at, &stream.small_[i * miniSectorSize_], count)) return false;
  }
  return true;
}

bool CompoundFile::Stream::Seek(std::uint64_t offset) {
  // The end itself is allowed. Keeping the position at or below the size is what stops the
  // subtraction in Read from wrapping.
  if (offset > size_) return false;
  at_ = offset;
  return true;
}

bool CompoundFile::Stream::Read(void* into, std::size_t count) {
  if (count > size_ - at_) return false;
  auto* out = static_cast<char*>(into);
  if (inMiniStream_) {
    std::memcpy(out, small_.data() + at_, count);
    at_ += count;
    return true;
  }
  const std::uint32_t sectorSize = file_->sectorSize_;
  while (count > 0) {
    const std::uint64_t index = at_ / sectorSize;
    const std::size_t within = static_cast<std::size_t>(at_ % sectorSize);
    // Each turn stops at a sector's edge, as neighbours in the stream may lie apart in the file:
    // 1000 bytes from position 500 are read as 12, 512 and 476.
    const std::size_t n = std::min<std::size_t>(count, sectorSize - within);
    const std::uint64_t offset = (static_cast<std::uint64_t>(sectors_[index]) + 1) * sectorSize + within;
    if (!file_->ReadAt(offset, out, n)) return false;
    out += n;
    at_ += n;
    count -= n;
  }
  return true;
}

}  // namespace marlowen
