#pragma once

// The search as its rules state it, one byte at a time: the oracle that the fast search of
// the text layer is checked against in the tests and the fuzz target.

#include <string>

namespace marlowen {

inline int ReferenceFind(const std::string& text, const std::string& needle, int start, bool ignoreCase) {
  auto fold = [&](unsigned char b) {
    return ignoreCase && b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 32) : b;
  };
  if (needle.empty()) return -1;
  std::size_t pos = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  for (; pos < text.size(); ++pos) {
    if (pos + needle.size() <= text.size()) {
      bool same = true;
      for (std::size_t i = 0; i < needle.size() && same; ++i) {
        same = fold(static_cast<unsigned char>(text[pos + i])) == fold(static_cast<unsigned char>(needle[i]));
      }
      if (same) return static_cast<int>(pos) + 1;
    }
    // A lead byte takes the next byte with it.
    if (static_cast<unsigned char>(text[pos]) >= 0x80) ++pos;
  }
  return -1;
}

}  // namespace marlowen
