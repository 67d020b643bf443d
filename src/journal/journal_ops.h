#pragma once

// What the journal hands from the writing threads to its writer: the named row changes
// packed into byte buffers, so a million-row import costs one short append per row and no
// allocation per row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace marlowen::journal_ops {

enum class Kind : std::uint8_t {
  kList,         // a new list, not whole yet
  kWhole,        // the list's import has ended: it counts from now on
  kImported,     // a row's cells from the list
  kAdd,          // a row's add step
  kTag,          // a row's tag step
  kSkipped,      // a row passed over
  kSetting,      // a kept setting
  kReason,       // a row that ended before any cell of it was written, and why
  kDeleted,      // rows the seller took out of a list
  kDelete,       // the list and its rows leave the record
  kMemberAdded,  // a member update that added a member was sent
  kFullTag,      // a tag was found full, or took a member
};

// What a record of each kind says beside its list: what its row and its time stand for and
// its texts, in order, each by the name of the parameter the store binds it to (absent: the
// record has no such field). Records are packed and read by this table alone.
struct Fields {
  const char* row = nullptr;
  const char* time = nullptr;
  std::array<const char*, 5> texts{};

  constexpr std::size_t TextCount() const {
    std::size_t count = 0;
    while (count < texts.size() && texts[count] != nullptr) ++count;
    return count;
  }
};

constexpr Fields FieldsOf(Kind kind) {
  switch (kind) {
    case Kind::kList: return {nullptr, ":imported_at", {":file_name", ":login_name"}};
    case Kind::kWhole: return {};
    // The list's mark goes where the add step's status will.
    case Kind::kImported: return {":row", nullptr, {":number", ":wangwang", ":mark"}};
    case Kind::kAdd: return {":row", ":handled_at", {":add_status", ":shop", ":reason"}};
    case Kind::kTag: return {":row", ":handled_at", {":tag_status", ":tag_id", ":tag_name", ":shop", ":reason"}};
    case Kind::kSkipped: return {":row", ":handled_at", {":add_status", ":tag_status", ":tag_id", ":tag_name"}};
    case Kind::kSetting: return {nullptr, nullptr, {":name", ":value"}};
    case Kind::kReason: return {":row", nullptr, {":reason"}};
    // The rows from index `row` up to `time`, that one not included: a taking out has no
    // time of its own.
    case Kind::kDeleted: return {":first", ":end"};
    case Kind::kDelete: return {};
    case Kind::kMemberAdded: return {nullptr, ":at", {":shop"}};
    // Kept for a shop, not for a list: the row says which way, 1 found full, 0 took a member.
    case Kind::kFullTag: return {":full", ":full_at", {":shop", ":tag_id", ":tag_name"}};
  }
  return {};
}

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

// One resize per record, then plain copies.
template <Kind kind, typename... Texts>
void Append(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time, Texts... texts) {
  static_assert(sizeof...(Texts) == FieldsOf(kind).TextCount(), "a record carries the texts its kind names");
  constexpr std::size_t kHead = 1 + 3 * sizeof(std::int64_t);
  const std::size_t at = buffer.size();
  buffer.resize(at + kHead + ((sizeof(std::uint32_t) + std::string_view(texts).size()) + ... + 0));
  char* out = buffer.data() + at;
  *out++ = static_cast<char>(kind);
  for (const std::int64_t value : {list, row, time}) out = Put(out, &value, sizeof value);
  ((out = PutText(out, texts)), ...);
}

}  // namespace detail

inline void AppendList(std::string& buffer, std::int64_t list, std::int64_t importedAt, std::string_view fileName,
                       std::string_view loginName) {
  detail::Append<Kind::kList>(buffer, list, 0, importedAt, fileName, loginName);
}

inline void AppendWhole(std::string& buffer, std::int64_t list) { detail::Append<Kind::kWhole>(buffer, list, 0, 0); }

// A million of these go through the importing thread, each byte a write to memory that no
// cache holds yet: the list, the row and the lengths take a byte or three each, not eight
// or four, and there is no time.
inline void AppendImported(std::string& buffer, std::int64_t list, std::int64_t row, std::string_view number,
                           std::string_view wangwangId, std::string_view mark) {
  static_assert(FieldsOf(Kind::kImported).TextCount() == 3, "an imported row carries three texts");
  const std::size_t at = buffer.size();
  buffer.resize(at + 1 + 5 * detail::kVarintSize + number.size() + wangwangId.size() + mark.size());
  char* out = buffer.data() + at;
  *out++ = static_cast<char>(Kind::kImported);
  out = detail::PutVarint(out, static_cast<std::uint64_t>(list));
  out = detail::PutVarint(out, static_cast<std::uint64_t>(row));
  for (const std::string_view text : {number, wangwangId, mark}) out = detail::PutShortText(out, text);
  buffer.resize(static_cast<std::size_t>(out - buffer.data()));
}

inline void AppendAdd(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                      std::string_view status, std::string_view shop, std::string_view reason) {
  detail::Append<Kind::kAdd>(buffer, list, row, time, status, shop, reason);
}

inline void AppendTag(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                      std::string_view status, std::string_view tagId, std::string_view tagName,
                      std::string_view shop, std::string_view reason) {
  detail::Append<Kind::kTag>(buffer, list, row, time, status, tagId, tagName, shop, reason);
}

inline void AppendReason(std::string& buffer, std::int64_t list, std::int64_t row, std::string_view reason) {
  detail::Append<Kind::kReason>(buffer, list, row, 0, reason);
}

inline void AppendSkipped(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                          std::string_view addStatus, std::string_view tagStatus, std::string_view tagId,
                          std::string_view tagName) {
  detail::Append<Kind::kSkipped>(buffer, list, row, time, addStatus, tagStatus, tagId, tagName);
}

inline void AppendSetting(std::string& buffer, std::string_view name, std::string_view value) {
  detail::Append<Kind::kSetting>(buffer, 0, 0, 0, name, value);
}

inline void AppendDeleted(std::string& buffer, std::int64_t list, std::int64_t firstIndex, std::int64_t endIndex) {
  detail::Append<Kind::kDeleted>(buffer, list, firstIndex, endIndex);
}

inline void AppendMemberAdded(std::string& buffer, std::string_view shop, std::int64_t at) {
  detail::Append<Kind::kMemberAdded>(buffer, 0, 0, at, shop);
}

inline void AppendDelete(std::string& buffer, std::int64_t list) { detail::Append<Kind::kDelete>(buffer, list, 0, 0); }

inline void AppendFullTag(std::string& buffer, std::string_view shop, std::string_view tagId, std::string_view tagName,
                          bool full, std::int64_t time) {
  detail::Append<Kind::kFullTag>(buffer, 0, full ? 1 : 0, time, shop, tagId, tagName);
}

// Reads the next record off the front of `buffer`; false at its end. Buffers are only ever
// filled by the Append functions above, so they are read without checks.
inline bool Next(std::string_view& buffer, Op& op) {
  using detail::Take;
  if (buffer.empty()) return false;
  op = Op{};
  op.kind = static_cast<Kind>(buffer.front());
  buffer.remove_prefix(1);
  if (op.kind == Kind::kImported) {
    op.list = static_cast<std::int64_t>(detail::TakeVarint(buffer));
    op.row = static_cast<std::int64_t>(detail::TakeVarint(buffer));
    for (std::size_t i = 0; i < FieldsOf(op.kind).TextCount(); ++i) op.texts[i] = detail::TakeShortText(buffer);
    return true;
  }
  op.list = Take<std::int64_t>(buffer);
  op.row = Take<std::int64_t>(buffer);
  op.time = Take<std::int64_t>(buffer);
  const std::size_t texts = FieldsOf(op.kind).TextCount();
  for (std::size_t i = 0; i < texts; ++i) op.texts[i] = detail::TakeText(buffer);
  return true;
}

}  // namespace marlowen::journal_ops
