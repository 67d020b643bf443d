#pragma once

// ASCII case folding, the only kind the program's texts need: the letters A to Z become a
// to z and every other byte stays as it is, so local (GBK) and UTF-8 text keep their
// characters.

#include <array>
#include <string>
#include <string_view>

namespace marlowen {

// Each byte's folded value. A table, because the text search folds every byte it reads.
inline constexpr std::array<unsigned char, 256> kAsciiLower = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
  }
  return table;
}();

constexpr char AsciiLower(char c) { return static_cast<char>(kAsciiLower[static_cast<unsigned char>(c)]); }

// Every byte of `text` folded.
std::string AsciiLower(std::string text);

// Whether `text` begins (ends) with `lower`, given in lower case, whatever the case of
// `text`'s letters.
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view lower);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view lower);

}  // namespace marlowen
