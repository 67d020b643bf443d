#pragma once

// Taking the blanks off both ends of a text. Which bytes count as blank differs by where
// the text comes from; the walk is one: a local (GBK) text is walked by its characters,
// so the second byte of a character never counts as a blank.

#include <string_view>

namespace marlowen {

enum class TextWalk {
  kBytes,  // byte by byte: UTF-8, or bytes of no known code page
  kGbk,    // by the characters of the local code page
};

// The text without the `asciiBlanks` bytes and the `wideBlank` characters around it.
std::string_view TrimBlanks(std::string_view text, std::string_view asciiBlanks, std::string_view wideBlank,
                            TextWalk walk);

// Spaces and tabs, as around the parts of a Set-Cookie line.
inline std::string_view TrimSpacesAndTabs(std::string_view text) {
  return TrimBlanks(text, " \t", {}, TextWalk::kBytes);
}

// ASCII spaces and full-width spaces (A1 A1) of a local text, nothing else.
inline std::string_view TrimLocalSpaces(std::string_view text) {
  return TrimBlanks(text, " ", "\xA1\xA1", TextWalk::kGbk);
}

// ASCII white space and the ideographic space, which is A1 A1 in the local code page and
// E3 80 80 in UTF-8.
inline std::string_view TrimWhiteSpace(std::string_view text, bool utf8) {
  return utf8 ? TrimBlanks(text, " \t\r\n\v\f", "\xE3\x80\x80", TextWalk::kBytes)
              : TrimBlanks(text, " \t\r\n\v\f", "\xA1\xA1", TextWalk::kGbk);
}

}  // namespace marlowen
