#pragma once

// Conversions between UTF-8, UTF-16 and the local code page.

#include <string>

#include "text/bytes.h"

namespace marlowen {

// The local code page: the program's texts are GBK, as on the sellers' Chinese Windows.
inline constexpr int kLocalCodePage = 936;

std::u16string ToUtf16(const std::string& text, int codePage = 65001);
// Code page 0, the system's ANSI code page, is 936 here.
std::string FromUtf16(const std::u16string& text, int codePage = 0);
std::string Utf8ToLocal(const std::string& utf8);
std::string LocalToUtf8(const std::string& local);
std::string Utf8BytesToLocal(const Bytes& utf8);

}  // namespace marlowen
