#pragma once

// What a file of text is written in, told by its mark or by all of its bytes, and its text converted to the
// local code page (or to UTF-8) as it is read. Buyer files and order exports come in the
// local code page, or as seller tools export them: UTF-8 or UTF-16.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_file.h"

namespace marlowen {

enum class FileEncoding { kLocal, kUtf8, kUtf16Le, kUtf16Be };

struct DetectedEncoding {
  FileEncoding encoding = FileEncoding::kLocal;
  std::size_t markBytes = 0;  // the byte-order mark, not part of the text
  // The text read well both as UTF-8 and in the local code page, and what it looks like
  // told them apart only narrowly: the seller should hear which reading was taken.
  bool closeCall = false;
};

// Tells UTF-8 from the local code page over a whole text without a byte-order mark, fed
// in pieces of any size. The text is UTF-8 when all of it is valid UTF-8 and it holds a
// character of more than one byte; else it is local. When it is valid in both, what the
// characters are decides: Chinese in UTF-8 is all three-byte sequences, while GBK bytes
// that happen to be valid UTF-8 read as two-byte ones (Latin, Greek, Cyrillic), since
// most GBK second bytes cannot follow a three-byte lead. A zero or 0x1A byte ends the
// text, as it ends the buyer file.
class TextEncodingJudge {
 public:
  void Feed(std::string_view bytes);
  // A zero or 0x1A byte was seen: nothing after it is text.
  bool TextEnded() const { return ended_; }
  DetectedEncoding Verdict() const;

 private:
  bool ended_ = false;
  bool utf8Valid_ = true;
  bool localValid_ = true;
  // The UTF-8 sequence being read: how many continuation bytes are still due, and the
  // range the next one must lie in (narrower after some leads: no overlong forms, no
  // surrogates, nothing past U+10FFFF).
  int due_ = 0;
  int length_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool localLead_ = false;  // the last byte opened a double-byte local character
  std::size_t twoByte_ = 0;
  std::size_t longer_ = 0;
};

// Judges a file from its start (tens of kilobytes are plenty for this): a byte-order mark,
// or without one, UTF-16 by the side of its pairs that holds the zero bytes. Neither: no
// value, and the whole text is for a TextEncodingJudge.
std::optional<DetectedEncoding> EncodingByStart(std::string_view start);

// The text of a whole file, its encoding judged on all of it: read through once, then
// from the start again, so no more than a chunk is ever held. The source gives the text
// without its byte-order mark; a read error shows as the source's error.
struct JudgedText {
  ByteSource text;
  DetectedEncoding encoding;
};
// `betweenChunks` runs after every chunk of the judging read (the window's messages).
JudgedText JudgeFileText(OpenedFile file, const std::function<void()>& betweenChunks = {});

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
