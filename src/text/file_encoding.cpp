#include "text/file_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "text/code_page_converter.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A converter from the file's encoding.
Converter OpenDecoder(FileEncoding encoding) {
  switch (encoding) {
    case FileEncoding::kUtf8: return OpenCodePage(65001);
    case FileEncoding::kUtf16Le: return OpenConverter("UTF-16LE");
    case FileEncoding::kUtf16Be: return OpenConverter("UTF-16BE");
    case FileEncoding::kLocal: break;
  }
  return OpenCodePage(kLocalCodePage);
}

// Called for a character the local code page lacks (and for U+FFFD, which the decoder put
// where its input was invalid): writes the mark instead of a look-alike or a "?".
void WriteMark(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t, UChar32,
               UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, kUnrepresentableMark.data(), static_cast<int32_t>(kUnrepresentableMark.size()), 0,
                         status);
}

// A converter into the local code page that marks what it cannot hold exactly: only
// round-trip mappings, since a character that comes back as another one is not held.
Converter OpenMarkingLocalConverter() {
  Converter to = OpenCodePage(kLocalCodePage);
  if (to == nullptr) return nullptr;
  ucnv_setFallback(to.get(), false);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(to.get(), WriteMark, nullptr, nullptr, nullptr, &status);
  return U_SUCCESS(status) ? std::move(to) : nullptr;
}

// The state of one streaming conversion, shared by the copies of its source.
struct Conversion {
  ByteSource raw;
  Converter from;
  Converter to;
  std::vector<char> input = std::vector<char>(1 << 16);
  std::size_t inputAt = 0;
  std::size_t inputEnd = 0;
  std::array<UChar, 4096> pivot{};
  UChar* pivotSource = pivot.data();
  UChar* pivotTarget = pivot.data();
  bool started = false;
  bool rawDone = false;
  bool rawFailed = false;
  bool done = false;

  std::ptrdiff_t Read(char* buffer, std::size_t capacity) {
    char* target = buffer;
    char* const limit = buffer + capacity;
    while (!done && target < limit) {
      if (inputAt == inputEnd && !rawDone) {
        const std::ptrdiff_t n = raw(input.data(), input.size());
        inputAt = 0;
        inputEnd = n > 0 ? static_cast<std::size_t>(n) : 0;
        rawDone = n <= 0;
        rawFailed = n < 0;
      }
      const char* source = input.data() + inputAt;
      UErrorCode status = U_ZERO_ERROR;
      // With flush set at the end of the input, a character cut off there is converted as
      // invalid, so it is marked too.
      ucnv_convertEx(to.get(), from.get(), &target, limit, &source, input.data() + inputEnd, pivot.data(),
                     &pivotSource, &pivotTarget, pivot.data() + pivot.size(), !started, rawDone, &status);
      started = true;
      inputAt = static_cast<std::size_t>(source - input.data());
      if (status == U_BUFFER_OVERFLOW_ERROR) break;
      if (U_FAILURE(status)) {
        rawFailed = true;
        done = true;
      } else if (rawDone) {
        done = true;
      }
    }
    if (target == buffer && rawFailed) return -1;
    return target - buffer;
  }
};

ByteSource FailingSource() {
  return [](char*, std::size_t) -> std::ptrdiff_t { return -1; };
}

ByteSource ConvertingSource(ByteSource source, FileEncoding encoding, Converter to) {
  auto conversion = std::make_shared<Conversion>();
  conversion->raw = std::move(source);
  conversion->from = OpenDecoder(encoding);
  if (conversion->from == nullptr || to == nullptr) return FailingSource();
  conversion->to = std::move(to);
  return [conversion](char* buffer, std::size_t capacity) { return conversion->Read(buffer, capacity); };
}

}  // namespace

namespace {

// A UTF-16 text without its mark still shows itself by its zero bytes: every line feed,
// carriage return and ASCII character has one, always on the same side of its pair (the
// second byte in little-endian order), and a line of IDs is short, so they are dense. A
// local or UTF-8 text holds none but a stray one, which ends the text; a binary file has
// them on both sides, or sparse.
constexpr std::size_t kFewestZeros = 2;
constexpr std::size_t kSideRatio = 4;
constexpr std::size_t kBytesPerZero = 64;  // a line of 31 Chinese characters and its line feed

FileEncoding ByZeroBytes(std::string_view sample) {
  std::size_t zeros[2] = {0, 0};
  for (std::size_t i = 0; i < sample.size(); ++i) zeros[i % 2] += sample[i] == '\0';
  const auto dense = [&](std::size_t side, std::size_t other) {
    return side >= kFewestZeros && side >= kSideRatio * other && side * kBytesPerZero >= sample.size();
  };
  if (dense(zeros[1], zeros[0])) return FileEncoding::kUtf16Le;
  if (dense(zeros[0], zeros[1])) return FileEncoding::kUtf16Be;
  return FileEncoding::kLocal;
}

}  // namespace

std::optional<DetectedEncoding> EncodingByStart(std::string_view start) {
  if (StartsWith(start, "\xEF\xBB\xBF")) return DetectedEncoding{FileEncoding::kUtf8, 3};
  if (StartsWith(start, "\xFF\xFE")) return DetectedEncoding{FileEncoding::kUtf16Le, 2};
  if (StartsWith(start, "\xFE\xFF")) return DetectedEncoding{FileEncoding::kUtf16Be, 2};
  if (const FileEncoding utf16 = ByZeroBytes(start); utf16 != FileEncoding::kLocal) return DetectedEncoding{utf16, 0};
  return std::nullopt;
}

void TextEncodingJudge::Feed(std::string_view bytes) {
  for (const char byte : bytes) {
    if (ended_) return;
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x00 || c == 0x1A) {
      ended_ = true;
      break;
    }
    // The local code page: a lead byte 0x81..0xFE, then 0x40..0x7E or 0x80..0xFE.
    if (localLead_) {
      localValid_ = localValid_ && c >= 0x40 && c != 0x7F && c != 0xFF;
      localLead_ = false;
    } else if (c >= 0x81 && c != 0xFF) {
      localLead_ = true;
    } else if (c == 0xFF) {
      localValid_ = false;
    }
    if (!utf8Valid_) continue;
    if (due_ > 0) {
      if (c < low_ || c > high_) {
        utf8Valid_ = false;
        continue;
      }
      low_ = 0x80;
      high_ = 0xBF;
      if (--due_ == 0) ++(length_ == 2 ? twoByte_ : longer_);
      continue;
    }
    if (c < 0x80) continue;
    if (c >= 0xC2 && c <= 0xDF) {
      due_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      due_ = 2;
      if (c == 0xE0) low_ = 0xA0;
      if (c == 0xED) high_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      due_ = 3;
      if (c == 0xF0) low_ = 0x90;
      if (c == 0xF4) high_ = 0x8F;
    } else {
      utf8Valid_ = false;
      continue;
    }
    length_ = due_ + 1;
  }
}

DetectedEncoding TextEncodingJudge::Verdict() const {
  DetectedEncoding verdict;
  // A sequence cut off by the end of the text is not valid; neither is a lone lead byte.
  const bool utf8 = utf8Valid_ && due_ == 0 && twoByte_ + longer_ > 0;
  if (!utf8) return verdict;
  const bool local = localValid_ && !localLead_;
  if (!local || longer_ >= twoByte_) verdict.encoding = FileEncoding::kUtf8;
  // Both kinds of sequence in numbers within four times each other: the looks were no
  // clear guide.
  verdict.closeCall = local && twoByte_ > 0 && longer_ > 0 && 4 * std::min(twoByte_, longer_) >= std::max(twoByte_, longer_);
  return verdict;
}

JudgedText JudgeFileText(OpenedFile file, const std::function<void()>& betweenChunks) {
  constexpr std::size_t kChunk = 1 << 16;
  std::string start(kChunk, '\0');
  std::size_t got = 0;
  std::ptrdiff_t n = 0;
  while (got < start.size() && (n = file.read(start.data() + got, start.size() - got)) > 0) got += static_cast<std::size_t>(n);
  start.resize(got);
  if (n < 0) return {FailingSource(), {}};
  // A file no longer than its start is held already: it is judged and read from memory.
  const bool whole = got < kChunk;
  JudgedText judged;
  if (const std::optional<DetectedEncoding> byStart = EncodingByStart(start)) {
    judged.encoding = *byStart;
  } else {
    TextEncodingJudge judge;
    judge.Feed(start);
    if (!whole) {
      std::string chunk(kChunk, '\0');
      while (!judge.TextEnded() && (n = file.read(chunk.data(), chunk.size())) > 0) {
        judge.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        if (betweenChunks) betweenChunks();
      }
      if (n < 0) return {FailingSource(), {}};
      if (!file.rewind || !file.rewind()) return {FailingSource(), {}};
      // No mark to pass over: the text is the file from its first byte.
      return {std::move(file.read), judge.Verdict()};
    }
    judged.encoding = judge.Verdict();
  }
  start.erase(0, judged.encoding.markBytes);
  judged.text = PrependBytes(std::move(start), whole ? ByteSource() : std::move(file.read));
  return judged;
}

ByteSource ToLocalSource(ByteSource source, FileEncoding encoding) {
  if (encoding == FileEncoding::kLocal) return source;
  return ConvertingSource(std::move(source), encoding, OpenMarkingLocalConverter());
}

ByteSource ToUtf8Source(ByteSource source, FileEncoding encoding) {
  if (encoding == FileEncoding::kUtf8) return source;
  Converter to = OpenCodePage(65001);
  if (to == nullptr) return FailingSource();
  return ConvertingSource(std::move(source), encoding, std::move(to));
}

std::string Utf8ToLocalMarked(std::string_view utf8) {
  // Opening converters costs far more than converting a short text: each thread keeps its pair.
  thread_local const Converter from = OpenCodePage(65001);
  thread_local const Converter to = OpenMarkingLocalConverter();
  if (utf8.empty() || from == nullptr || to == nullptr) return {};
  // Each input byte gives at most two output bytes: a mark for an invalid byte, a
  // double-byte character for a character of two or more bytes.
  std::string out(utf8.size() * 2, '\0');
  char* target = out.data();
  const char* source = utf8.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, utf8.data() + utf8.size(), nullptr,
                 nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

}  // namespace marlowen
