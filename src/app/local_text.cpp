#include "app/local_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "text/text.h"

namespace marlowen {

QString LocalToQString(const std::string& local) {
  const std::u16string utf16 = ToUtf16(local, 936);
  return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

std::string QStringToLocal(const QString& text) {
  return FromUtf16(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<std::size_t>(text.size())),
                   936);
}

namespace {

// ICU rates UTF-8 at 100 when it saw more than three multi-byte characters and no invalid
// byte, 80 for one to three.
constexpr int32_t kFullConfidence = 100;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool DetectedAsUtf8(std::string_view sample) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), ucsdet_close);
  if (U_FAILURE(status)) return false;
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return false;
  const char* name = ucsdet_getName(match, &status);
  const int32_t confidence = ucsdet_getConfidence(match, &status);
  return U_SUCCESS(status) && std::strcmp(name, "UTF-8") == 0 && confidence >= kFullConfidence;
}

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

const char* ConverterName(FileEncoding encoding) {
  switch (encoding) {
    case FileEncoding::kUtf8: return "UTF-8";
    case FileEncoding::kUtf16Le: return "UTF-16LE";
    case FileEncoding::kUtf16Be: return "UTF-16BE";
    case FileEncoding::kLocal: break;
  }
  return nullptr;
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

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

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

}  // namespace

DetectedEncoding DetectFileEncoding(std::string_view start) {
  if (StartsWith(start, "\xEF\xBB\xBF")) return {FileEncoding::kUtf8, 3};
  if (StartsWith(start, "\xFF\xFE")) return {FileEncoding::kUtf16Le, 2};
  if (StartsWith(start, "\xFE\xFF")) return {FileEncoding::kUtf16Be, 2};
  if (const FileEncoding utf16 = ByZeroBytes(start); utf16 != FileEncoding::kLocal) return {utf16, 0};
  // Up to the last line feed, so that a character cut off by the end of the sample does
  // not count as invalid.
  const std::size_t lastLineFeed = start.rfind('\n');
  if (lastLineFeed != std::string_view::npos) start = start.substr(0, lastLineFeed + 1);
  if (DetectedAsUtf8(start)) return {FileEncoding::kUtf8, 0};
  return {};
}

ByteSource ToLocalSource(ByteSource source, FileEncoding encoding) {
  const char* name = ConverterName(encoding);
  if (name == nullptr) return source;
  auto conversion = std::make_shared<Conversion>();
  conversion->raw = std::move(source);
  UErrorCode status = U_ZERO_ERROR;
  conversion->from.reset(ucnv_open(name, &status));
  conversion->to.reset(ucnv_open("windows-936-2000", &status));
  if (U_FAILURE(status)) return [](char*, std::size_t) -> std::ptrdiff_t { return -1; };
  // Only round-trip mappings: a character that comes back as another one is not held exactly.
  ucnv_setFallback(conversion->to.get(), false);
  ucnv_setFromUCallBack(conversion->to.get(), WriteMark, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return [](char*, std::size_t) -> std::ptrdiff_t { return -1; };
  return [conversion](char* buffer, std::size_t capacity) { return conversion->Read(buffer, capacity); };
}

}  // namespace marlowen
