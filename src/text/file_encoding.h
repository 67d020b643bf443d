#pragma once

// What a file of text is written in, told by its first bytes, and its text converted to the
// local code page (or to UTF-8) as it is read. Buyer files and order exports come in the
// local code page, or as seller tools export them: UTF-8 or UTF-16.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_file.h"

namespace marlowen {

enum class FileEncoding { kLocal, kUtf8, kUtf16Le, kUtf16Be };

struct DetectedEncoding {
  FileEncoding encoding = FileEncoding::kLocal;
  std::size_t markBytes = 0;  // the byte-order mark, not part of the text
};

// Judges a file by its first bytes (tens of kilobytes are plenty): a byte-order mark, or
// without one, UTF-16 by the side of its pairs that holds the zero bytes, and UTF-8 only by
// ICU's best guess at its full confidence. A local file whose bytes happen to read as a
// few UTF-8 characters stays local, as it always was read.
DetectedEncoding DetectFileEncoding(std::string_view start);

// Where a converted text had a character that the local code page cannot hold exactly,
// or bytes that were not valid in their encoding. 0xFF never leads a character of code
// page 936, and as a lead byte it keeps its pair, so the mark never ends or splits a line.
inline constexpr std::string_view kUnrepresentableMark = "\xFF\xFF";

// The bytes of `source`, read as `encoding`, in the local code page, converted as they
// are read.
ByteSource ToLocalSource(ByteSource source, FileEncoding encoding);
// The same in UTF-8; bytes not valid in their encoding come as U+FFFD.
ByteSource ToUtf8Source(ByteSource source, FileEncoding encoding);

// A UTF-8 text in the local code page, with the mark for every character that it cannot
// hold exactly and for every byte that is not valid UTF-8.
std::string Utf8ToLocalMarked(std::string_view utf8);

}  // namespace marlowen
