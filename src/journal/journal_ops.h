#pragma once

// What the journal hands from the writing threads to its writer: records packed into byte
// buffers, so a million-row import costs one short append per cell and no allocation per
// row.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace marlowen::journal_ops {

enum class Kind : std::uint8_t {
  kList,        // a new list; texts: file name, login name; time: imported at
  kImportList,  // the list that the import cells after it belong to
  kNumber,      // an import cell, compact: row, text of cell 0
  kWangwang,    // an import cell, compact: row, text of cell 1
  kAdd,         // text: cell 2; time: handled at, 0 while importing (no stamp, no try)
  kTag,         // texts: cell 3, tag ID, tag name; time as for kAdd
};

struct Op {
  Kind kind = Kind::kNumber;
  std::int64_t list = 0;
  std::int64_t row = 0;
  std::int64_t time = 0;
  std::string_view texts[3];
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

}  // namespace detail

inline void AppendList(std::string& buffer, std::int64_t list, std::int64_t importedAt, std::string_view fileName,
                       std::string_view loginName) {
  char* out = detail::Grow(buffer, 1 + 2 * sizeof(std::int64_t) + 2 * sizeof(std::uint32_t) + fileName.size() +
                                       loginName.size());
  *out++ = static_cast<char>(Kind::kList);
  out = detail::Put(out, &list, sizeof list);
  out = detail::Put(out, &importedAt, sizeof importedAt);
  out = detail::PutText(out, fileName);
  detail::PutText(out, loginName);
}

inline void AppendImportList(std::string& buffer, std::int64_t list) {
  char* out = detail::Grow(buffer, 1 + sizeof list);
  *out++ = static_cast<char>(Kind::kImportList);
  detail::Put(out, &list, sizeof list);
}

// `kind` is kNumber or kWangwang; the list is the last kImportList's.
inline void AppendImportCell(std::string& buffer, Kind kind, std::int64_t row, std::string_view text) {
  const auto compactRow = static_cast<std::uint32_t>(row);
  char* out = detail::Grow(buffer, 1 + sizeof compactRow + sizeof(std::uint32_t) + text.size());
  *out++ = static_cast<char>(kind);
  out = detail::Put(out, &compactRow, sizeof compactRow);
  detail::PutText(out, text);
}

inline void AppendAdd(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                      std::string_view status) {
  char* out = detail::Grow(buffer, 1 + 3 * sizeof(std::int64_t) + sizeof(std::uint32_t) + status.size());
  *out++ = static_cast<char>(Kind::kAdd);
  for (const std::int64_t value : {list, row, time}) out = detail::Put(out, &value, sizeof value);
  detail::PutText(out, status);
}

inline void AppendTag(std::string& buffer, std::int64_t list, std::int64_t row, std::int64_t time,
                      std::string_view status, std::string_view tagId, std::string_view tagName) {
  char* out = detail::Grow(buffer, 1 + 3 * sizeof(std::int64_t) + 3 * sizeof(std::uint32_t) + status.size() +
                                       tagId.size() + tagName.size());
  *out++ = static_cast<char>(Kind::kTag);
  for (const std::int64_t value : {list, row, time}) out = detail::Put(out, &value, sizeof value);
  out = detail::PutText(out, status);
  out = detail::PutText(out, tagId);
  detail::PutText(out, tagName);
}

// Reads the next record off the front of `buffer`; false at its end. `importList` carries
// the list of import cells from record to record. Buffers are only ever filled by the
// Append functions above, so they are read without checks.
inline bool Next(std::string_view& buffer, Op& op, std::int64_t& importList) {
  using detail::Take;
  using detail::TakeText;
  for (;;) {
    if (buffer.empty()) return false;
    op = Op{};
    op.kind = static_cast<Kind>(buffer.front());
    buffer.remove_prefix(1);
    switch (op.kind) {
      case Kind::kList:
        op.list = Take<std::int64_t>(buffer);
        op.time = Take<std::int64_t>(buffer);
        op.texts[0] = TakeText(buffer);
        op.texts[1] = TakeText(buffer);
        return true;
      case Kind::kImportList:
        importList = Take<std::int64_t>(buffer);
        continue;
      case Kind::kNumber:
      case Kind::kWangwang:
        op.list = importList;
        op.row = Take<std::uint32_t>(buffer);
        op.texts[0] = TakeText(buffer);
        return true;
      case Kind::kAdd:
      case Kind::kTag:
        op.list = Take<std::int64_t>(buffer);
        op.row = Take<std::int64_t>(buffer);
        op.time = Take<std::int64_t>(buffer);
        op.texts[0] = TakeText(buffer);
        if (op.kind == Kind::kTag) {
          op.texts[1] = TakeText(buffer);
          op.texts[2] = TakeText(buffer);
        }
        return true;
    }
  }
}

}  // namespace marlowen::journal_ops
