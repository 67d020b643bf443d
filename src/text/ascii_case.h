#pragma once

// ASCII case folding, the only kind the program's texts need: the bytes A to Z become a to
// z and every other byte stays as it is. UTF-8 text keeps its characters, since every byte
// of a multi-byte character is 0x80 or above. Local (GBK) text does not always: a trail
// byte may be 0x41 to 0x5A and folds like a letter, so 81 41 becomes 81 61, another
// character. A comparison of folded bytes therefore takes two such characters for one
// (the text search with case ignored does); to fold a local text and keep every character,
// walk it by characters (`GbkAsciiLower` in text/gbk_chars.h).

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
constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Every byte of `text` folded.
std::string AsciiLower(std::string text);

// Whether `text` begins (ends) with `lower`, given in lower case, whatever the case of
// `text`'s letters.
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view lower);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view lower);

}  // namespace marlowen
