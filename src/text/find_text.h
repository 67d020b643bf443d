#pragma once

// Searches in local-code-page (GBK) text by 1-based byte positions that never match from
// the second byte of a double-byte character.

#include <string>

namespace marlowen {

// 1-based position of the first occurrence of `needle` that begins at or after `start`
// on a character start, or -1. A start below 1 searches from the first byte. With
// `ignoreCase` only the ASCII letters fold.
int FindText(const std::string& text, const std::string& needle, int start = 1, bool ignoreCase = false);
inline bool ContainsText(const std::string& text, const std::string& needle, bool ignoreCase = false) {
  return FindText(text, needle, 1, ignoreCase) != -1;
}

}  // namespace marlowen
