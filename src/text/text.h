#pragma once

// Text in the local code page (936, GBK): byte strings, 1-based byte positions, searches
// that never match from the second byte of a double-byte character; conversions between
// UTF-8, UTF-16 and the local code page; URL coding; the regular-expression object.

#include <string>
#include <vector>

namespace marlowen {

// An owned byte buffer: HTTP bodies, file contents, image bytes.
using Bytes = std::vector<unsigned char>;

// Bytes taken as text up to their first zero byte.
std::string BytesToText(const Bytes& bytes);
Bytes TextToBytes(const std::string& text);

// 1-based position of the first occurrence of `needle` that begins at or after `start`
// on a character start, or -1. A start below 1 searches from the first byte. With
// `ignoreCase` only the ASCII letters fold.
int FindText(const std::string& text, const std::string& needle, int start = 1, bool ignoreCase = false);
inline bool ContainsText(const std::string& text, const std::string& needle, bool ignoreCase = false) {
  return FindText(text, needle, 1, ignoreCase) != -1;
}

// The text between a left marker found at or after an anchor and the next right marker.
std::string ExtractBetween(const std::string& text, int& start, const std::string& anchor,
                           const std::string& leftMarker, bool useLeftMarker,
                           const std::string& rightMarker, bool ignoreCase = true,
                           bool beginAtAnchor = true);

// The local code page: the program's texts are GBK, as on the sellers' Chinese Windows.
inline constexpr int kLocalCodePage = 936;

std::u16string ToUtf16(const std::string& text, int codePage = 65001);
// Code page 0, the system's ANSI code page, is 936 here.
std::string FromUtf16(const std::u16string& text, int codePage = 0);
std::string Utf8ToLocal(const std::string& utf8);
std::string LocalToUtf8(const std::string& local);
std::string Utf8BytesToLocal(const Bytes& utf8);

std::string UrlEncode(const std::string& text, bool keepLiterals = false);
std::string UrlEncodeUtf8(const std::string& text, bool keepLiterals = false);
std::string UrlDecode(const std::string& text);

}  // namespace marlowen

#include "text/regex_object.h"
