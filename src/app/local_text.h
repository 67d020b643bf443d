#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_file.h"

namespace marlowen {

// The controls hold local (code page 936) text; Qt shows Unicode.
QString LocalToQString(const std::string& local);
std::string QStringToLocal(const QString& text);

// Buyer files come in the local code page, or as seller tools export them: UTF-8 or
// UTF-16, told by a byte-order mark or, without one, for UTF-16 by the side of its pairs
// that holds the zero bytes and for UTF-8 by ICU's charset detection.
enum class FileEncoding { kLocal, kUtf8, kUtf16Le, kUtf16Be };

struct DetectedEncoding {
  FileEncoding encoding = FileEncoding::kLocal;
  std::size_t markBytes = 0;  // the byte-order mark, not part of the text
};

// Judges a file by its first bytes (tens of kilobytes are plenty). Without a mark, UTF-16
// is told by its zero bytes, and UTF-8 only by ICU's best guess at its full confidence: a
// local file whose bytes happen to read as a few UTF-8 characters stays local, as it
// always was read.
DetectedEncoding DetectFileEncoding(std::string_view start);

// Where a converted text had a character that the local code page cannot hold exactly,
// or bytes that were not valid in their encoding. 0xFF never leads a character of code
// page 936, and as a lead byte it keeps its pair, so the mark never ends or splits a line.
inline constexpr std::string_view kUnrepresentableMark = "\xFF\xFF";

// The bytes of `source`, read as `encoding`, in the local code page, converted as they
// are read.
ByteSource ToLocalSource(ByteSource source, FileEncoding encoding);

}  // namespace marlowen
