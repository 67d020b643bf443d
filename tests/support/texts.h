#pragma once

// The tests write their texts in UTF-8; the program's own texts are local (GBK) bytes, and
// its widgets show QStrings.

#include <string>

#include "text/bytes.h"
#include "text/code_page.h"

#if __has_include(<QString>)
#include <QString>
#endif

namespace marlowen::test {

inline std::string Local(const std::string& utf8) { return Utf8ToLocal(utf8); }

// Every byte of an answer, zero bytes included (BytesToText ends at the first).
inline std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

#if __has_include(<QString>)
inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }
#endif

}  // namespace marlowen::test
