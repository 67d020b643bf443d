/*
 * Steps by whole GBK characters, so that cutting never splits one and lower-casing passes over
 * trail bytes.
 */
#include "text/gbk_chars.h"

#include "text/ascii_case.h"

namespace marlowen {

std::size_t WholeGbkCharsWithin(std::string_view text, std::size_t limit) {
  std::size_t fits = 0;
  for (std::size_t i = 0; i < text.size();) {
    i += GbkCharLength(text, i);
    // With one ASCII letter and then a two-byte character, limit 2 gives 1.
    if (i > limit) break;
    fits = i;
  }
  return fits;
}

std::string GbkAsciiLower(std::string text) {
  for (std::size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
    text[i] = AsciiLower(text[i]);
  }
  return text;
}

}  // namespace marlowen
