#pragma once

// What the journal hands from the writing threads to its writer: records packed into one
// byte buffer, so a million-row import costs one append per cell and no allocation per row.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace marlowen::journal_ops {

enum class Kind : std::uint8_t {
  kList,      // texts: file name, login name; time: imported at
  kNumber,    // text: cell 0
  kWangwang,  // text: cell 1
  kAdd,       // text: cell 2; time: handled at, 0 while importing (no stamp, no try)
  kTag,       // texts: cell 3, tag ID, tag name; time as for kAdd
};

constexpr int TextCount(Kind kind) {
  return kind == Kind::kList ? 2 : kind == Kind::kTag ? 3 : 1;
}

struct Op {
  Kind kind = Kind::kNumber;
  std::int64_t list = 0;
  std::int64_t row = 0;
  std::int64_t time = 0;
  std::string_view texts[3];
};

template <typename T>
void Put(std::string& buffer, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  buffer.append(bytes, sizeof(T));
}

inline void Append(std::string& buffer, Kind kind, std::int64_t list, std::int64_t row, std::int64_t time,
                   std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  buffer.push_back(static_cast<char>(kind));
  Put(buffer, list);
  Put(buffer, row);
  Put(buffer, time);
  const std::string_view texts[3] = {a, b, c};
  for (int i = 0; i < TextCount(kind); ++i) {
    Put(buffer, static_cast<std::uint32_t>(texts[i].size()));
    buffer.append(texts[i]);
  }
}

template <typename T>
T Take(std::string_view& buffer) {
  T value;
  std::memcpy(&value, buffer.data(), sizeof(T));
  buffer.remove_prefix(sizeof(T));
  return value;
}

// Reads the next record off the front of `buffer`; false at its end. The buffer is only
// ever filled by Append, so it is read without checks.
inline bool Next(std::string_view& buffer, Op& op) {
  if (buffer.empty()) return false;
  op.kind = static_cast<Kind>(buffer.front());
  buffer.remove_prefix(1);
  op.list = Take<std::int64_t>(buffer);
  op.row = Take<std::int64_t>(buffer);
  op.time = Take<std::int64_t>(buffer);
  for (int i = 0; i < 3; ++i) op.texts[i] = {};
  for (int i = 0; i < TextCount(op.kind); ++i) {
    const auto size = Take<std::uint32_t>(buffer);
    op.texts[i] = buffer.substr(0, size);
    buffer.remove_prefix(size);
  }
  return true;
}

}  // namespace marlowen::journal_ops
