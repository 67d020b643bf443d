#pragma once

// Walking local-code-page text by characters: a byte of 0x80 or above leads a two-byte
// character, so a trail byte is never taken for an ASCII byte of its own.

#include <cstddef>
#include <string>

#include "text/ascii_case.h"

namespace marlowen {

inline std::size_t GbkCharLength(const std::string& text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) >= 0x80 && at + 1 < text.size() ? 2 : 1;
}

// ASCII letters to lower case, trail bytes of double-byte characters left alone.
inline std::string GbkAsciiLower(std::string text) {
  for (std::size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
    text[i] = AsciiLower(text[i]);
  }
  return text;
}

}  // namespace marlowen
