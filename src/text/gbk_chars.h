#pragma once

// Walking local-code-page (GBK) text by characters: a byte of 0x80 or above leads a
// two-byte character, so a trail byte is never taken for a character of its own. A lead
// byte that is the text's last byte stands alone: no walk steps past the end.

#include <cstddef>
#include <string>
#include <string_view>

namespace marlowen {

inline std::size_t GbkCharLength(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) >= 0x80 && at + 1 < text.size() ? 2 : 1;
}

// How many bytes of the text's first whole characters fit in `limit`.
std::size_t WholeGbkCharsWithin(std::string_view text, std::size_t limit);

// ASCII letters to lower case, trail bytes of double-byte characters left alone.
std::string GbkAsciiLower(std::string text);

}  // namespace marlowen
