#pragma once

// What the journal hands from the writing threads to its writer: the named row changes
// packed into byte buffers, so a million-row import costs one short append per row and no
// allocation per row.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace marlowen::journal_ops {

enum class Kind : std::uint8_t {
  kList,      // a new list, not whole yet; texts: file name, login name; time: imported at
  kWhole,     // the list's import has ended: it counts from now on
  kImported,  // row: texts: number, Wangwang ID, mark
  kAdd,       // row: texts: add status, shop, reason; time: handled at
  kTag,       // row: texts: tag status, tag ID, tag name, shop, reason; time: handled at
  kSkipped,   // row: texts: add status, tag status, tag ID, tag name; time: handled at
  kSetting,   // texts: name, value
  kReason,    // row: texts: reason (a row that ended before any cell of it was written)
  kDeleted,   // the list's rows from index `row` up to `time`, that one not included: taken out
  kDelete,    // the list and its rows leave the record
  kMemberAdded,  // texts: shop; time: the member update was sent
  kFullTag,   // texts: shop, tag ID, tag name; row: 1 the tag was found full, 0 it took a member; time
};

struct Op {
  Kind kind = Kind::kImported;
  std::int64_t list = 0;
  std::int64_t row = 0;
  std::int64_t time = 0;
  std::string_view texts[5];
};

namespace detail {

inline char* Put(char* out, const void* value, std::size_t size) {
  std::memcpy(out, value, size);
  return out + size;
}

inline char* PutText(char* out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  out = Put(out, &size, sizeof size);
  if (size != 0) std::memcpy(out, text.data(), size);
  return out + size;
}

// One resize per record, then plain copies.
inline char* Grow(std::string& buffer, std::size_t need) {
  const std::size_t at = buffer.size();
  buffer.resize(at + need);
  return buffer.data() + at;
}

template <typename T>
T Take(std::string_view& buffer) {
  T value;
  std::memcpy(&value, buffer.data(), sizeof(T));
  buffer.remove_prefix(sizeof(T));
  return value;
}

inline std::string_view TakeText(std::string_view& buffer) {
  const auto size = Take<std::uint32_t>(buffer);
  const std::string_view text = buffer.substr(0, size);
  buffer.remove_prefix(size);
  return text;
}

constexpr std::size_t kTextSize = sizeof(std::uint32_t);
constexpr std::size_t kVarintSize = 10;  // the most a 64-bit number takes

// Seven bits a byte, the low ones first; the top bit says another byte follows.
inline char* PutVarint(char* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

inline std::uint64_t TakeVarint(std::string_view& buffer) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(buffer.front());
    buffer.remove_prefix(1);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
}

inline char* PutShortText(char* out, std::string_view text) {
  out = PutVarint(out, text.size());
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

inline std::string_view TakeShortText(std::string_view& buffer) {
  const auto size = static_cast<std::size_t>(TakeVarint(buffer));
  const std::string_view text = buffer.substr(0, size);
  buffer.remove_prefix(size);
  return text;
}
constexpr std::size_t kRowHead = 1 + 3 * sizeof(std::int64_t);

inline char* PutRowHead(char* out, Kind kind, std::int64_t list, std::int64_t row, std::int64_t time) {
  *out++ = static_cast<char>(kind);
  for (const std::int64_t value : {list, row, time}) out = Put(out, &value, sizeof value);
  return out;
}

}  // namespace detail

inline void AppendList(std::string& buffer, std::int64_t list, std::int64_t importedAt, std::string_view fileName,
                       std::string_view loginName) {
  char* out = detail::Grow(buffer, detail::kRowHead + 2 * detail::kTextSize + fileName.size() + loginName.size());
  out = detail::PutRowHead(out, Kind::kList, list, 0, importedAt);
  out = detail::PutText(out, fileName);
  detail::PutText(out, loginName);
}

inline void AppendWhole(std::string& buffer, std::int64_t list) {
  detail::PutRowHead(detail::Grow(buffer, detail::kRowHead), Kind::kWhole, list, 0, 0);
}

// A million of these go through the importing thread, each byte a write to memory that no
// cache holds yet: the list, the row and the lengths take a byte or three each, not eight
// or four, and there is no time.
inline void AppendImported(std::string& buffer, std::int64_t list, std::int64_t row, std::string_view number,
                           std::string_view wangwangId, std::string_view mark) {
  char* out = detail::Grow(buffer, 1 + 5 * detail::kVarintSize + number.size() + wangwangId.size() + mark.size());
  *out++ = static_cast<char>(Kind::kImported);
  out = detail::PutVarint(out, static_cast<std::uint64_t>(list));
  out = detail::PutVarint(out, static_cast<std::uint64_t>(row));
  out = detail::PutShortText(out, number);
  out = detail::PutShortText(out, wangwangId);
  out = detail::PutShortText(out, mark);
  buffer.resize(static_cast<std::size_t>(out - buffer.data()));
}

inline void AppendAdd(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                      std::string_view status, std::string_view shop, std::string_view reason) {
  char* out = detail::Grow(buffer, detail::kRowHead + 3 * detail::kTextSize + status.size() + shop.size() +
                                       reason.size());
  out = detail::PutRowHead(out, Kind::kAdd, list, row, time);
  out = detail::PutText(out, status);
  out = detail::PutText(out, shop);
  detail::PutText(out, reason);
}

inline void AppendTag(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                      std::string_view status, std::string_view tagId, std::string_view tagName,
                      std::string_view shop, std::string_view reason) {
  char* out = detail::Grow(buffer, detail::kRowHead + 5 * detail::kTextSize + status.size() + tagId.size() +
                                       tagName.size() + shop.size() + reason.size());
  out = detail::PutRowHead(out, Kind::kTag, list, row, time);
  out = detail::PutText(out, status);
  out = detail::PutText(out, tagId);
  out = detail::PutText(out, tagName);
  out = detail::PutText(out, shop);
  detail::PutText(out, reason);
}

inline void AppendReason(std::string& buffer, std::int64_t list, std::int64_t row, std::string_view reason) {
  char* out = detail::Grow(buffer, detail::kRowHead + detail::kTextSize + reason.size());
  out = detail::PutRowHead(out, Kind::kReason, list, row, 0);
  detail::PutText(out, reason);
}

inline void AppendSkipped(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                          std::string_view addStatus, std::string_view tagStatus, std::string_view tagId,
                          std::string_view tagName) {
  char* out = detail::Grow(buffer, detail::kRowHead + 4 * detail::kTextSize + addStatus.size() + tagStatus.size() +
                                       tagId.size() + tagName.size());
  out = detail::PutRowHead(out, Kind::kSkipped, list, row, time);
  out = detail::PutText(out, addStatus);
  out = detail::PutText(out, tagStatus);
  out = detail::PutText(out, tagId);
  detail::PutText(out, tagName);
}

inline void AppendSetting(std::string& buffer, std::string_view name, std::string_view value) {
  char* out = detail::Grow(buffer, detail::kRowHead + 2 * detail::kTextSize + name.size() + value.size());
  out = detail::PutRowHead(out, Kind::kSetting, 0, 0, 0);
  out = detail::PutText(out, name);
  detail::PutText(out, value);
}

// The end goes where a row's time would: a taking out has no time of its own.
inline void AppendDeleted(std::string& buffer, std::int64_t list, std::int64_t firstIndex, std::int64_t endIndex) {
  detail::PutRowHead(detail::Grow(buffer, detail::kRowHead), Kind::kDeleted, list, firstIndex, endIndex);
}

inline void AppendMemberAdded(std::string& buffer, std::string_view shop, std::int64_t at) {
  char* out = detail::Grow(buffer, detail::kRowHead + detail::kTextSize + shop.size());
  out = detail::PutRowHead(out, Kind::kMemberAdded, 0, 0, at);
  detail::PutText(out, shop);
}

inline void AppendDelete(std::string& buffer, std::int64_t list) {
  detail::PutRowHead(detail::Grow(buffer, detail::kRowHead), Kind::kDelete, list, 0, 0);
}

// A full tag is kept for a shop, not for a list: `list` stays 0, `row` says which way.
inline void AppendFullTag(std::string& buffer, std::string_view shop, std::string_view tagId, std::string_view tagName,
                          bool full, std::int64_t time) {
  char* out = detail::Grow(buffer, detail::kRowHead + 3 * detail::kTextSize + shop.size() + tagId.size() +
                                       tagName.size());
  out = detail::PutRowHead(out, Kind::kFullTag, 0, full ? 1 : 0, time);
  out = detail::PutText(out, shop);
  out = detail::PutText(out, tagId);
  detail::PutText(out, tagName);
}

// Reads the next record off the front of `buffer`; false at its end. Buffers are only ever
// filled by the Append functions above, so they are read without checks.
inline bool Next(std::string_view& buffer, Op& op) {
  using detail::Take;
  using detail::TakeText;
  if (buffer.empty()) return false;
  op = Op{};
  op.kind = static_cast<Kind>(buffer.front());
  buffer.remove_prefix(1);
  if (op.kind == Kind::kImported) {
    op.list = static_cast<std::int64_t>(detail::TakeVarint(buffer));
    op.row = static_cast<std::int64_t>(detail::TakeVarint(buffer));
    for (int i = 0; i < 3; ++i) op.texts[i] = detail::TakeShortText(buffer);
    return true;
  }
  op.list = Take<std::int64_t>(buffer);
  op.row = Take<std::int64_t>(buffer);
  op.time = Take<std::int64_t>(buffer);
  int texts = 0;
  switch (op.kind) {
    case Kind::kWhole:
    case Kind::kDeleted:
    case Kind::kDelete: texts = 0; break;
    case Kind::kReason:
    case Kind::kMemberAdded: texts = 1; break;
    case Kind::kList:
    case Kind::kSetting: texts = 2; break;
    case Kind::kAdd:
    case Kind::kFullTag: texts = 3; break;
    case Kind::kImported: break;  // read above
    case Kind::kSkipped: texts = 4; break;
    case Kind::kTag: texts = 5; break;
  }
  for (int i = 0; i < texts; ++i) op.texts[i] = TakeText(buffer);
  return true;
}

}  // namespace marlowen::journal_ops
