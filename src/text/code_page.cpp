#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "text/code_page_converter.h"
#include "text/code_page.h"
#include "text/bytes.h"

namespace marlowen {

namespace {

// ICU names of the code pages the program converts.
const char* ConverterName(int codePage) {
  switch (codePage) {
    case 0:
    case 936: return "windows-936-2000";
    case 950: return "windows-950";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

// Opening a converter costs far more than a short conversion, and conversions run on many
// threads, so each thread keeps one converter per code page for its lifetime.
UConverter* ThreadConverter(int codePage) {
  const char* name = ConverterName(codePage);
  if (name == nullptr) return nullptr;
  thread_local std::vector<std::pair<const char*, Converter>> opened;
  // Keyed by the name, so that code pages 0 and 936 share one converter.
  for (auto& [openName, handle] : opened) {
    if (std::strcmp(openName, name) == 0) return handle.get();
  }
  Converter converter = OpenCodePage(codePage);
  if (converter == nullptr) return nullptr;
  if (ucnv_getMaxCharSize(converter.get()) <= 2) {
    // The default character of the Windows double-byte code pages.
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
    if (U_FAILURE(status)) return nullptr;
  }
  opened.emplace_back(name, std::move(converter));
  return opened.back().second.get();
}

std::u16string Decode(int codePage, const char* bytes, std::size_t size) {
  UConverter* converter = ThreadConverter(codePage);
  if (converter == nullptr || size == 0 || size > INT32_MAX / 2) return {};
  // No code page used here yields more code units than it has bytes; the second call
  // only runs for a converter that does.
  std::u16string out(size, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()), bytes,
                                 static_cast<int32_t>(size), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = ucnv_toUChars(converter, out.data(), length, bytes, static_cast<int32_t>(size), &status);
  }
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The converted bytes up to the first zero byte: a text holds none.
std::string Encode(int codePage, const char16_t* units, std::size_t size) {
  UConverter* converter = ThreadConverter(codePage);
  if (converter == nullptr || size == 0 || size > INT32_MAX / 4) return {};
  std::string out(size * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)), '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                         units, static_cast<int32_t>(size), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  out.resize(std::min(out.size(), out.find('\0')));
  return out;
}

// Folds a base character followed by non-spacing marks into the precomposed character
// where one exists, as the Windows composite check does. This is the pairwise composition
// of NFC only: full NFC would also replace singletons such as the CJK compatibility
// ideographs that code page 936 maps in their own right (U+F92C is FD 9C).
std::u16string ComposeMarks(const std::u16string& text) {
  // Fetched once under the language's own guard, which also orders ICU's lazy set-up of
  // the instance before every thread's use of it.
  static const icu::Normalizer2* const nfc = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  if (nfc == nullptr) return text;
  std::u16string out;
  out.reserve(text.size());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < size) {
    UChar32 base;
    U16_NEXT(text.data(), i, size, base);
    while (i < size) {
      int32_t next = i;
      UChar32 mark;
      U16_NEXT(text.data(), next, size, mark);
      if (u_charType(mark) != U_NON_SPACING_MARK) break;
      const UChar32 composed = nfc->composePair(base, mark);
      if (composed < 0) break;
      base = composed;
      i = next;
    }
    if (U_IS_BMP(base)) {
      out.push_back(static_cast<char16_t>(base));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(base)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(base)));
    }
  }
  return out;
}

}  // namespace

Converter OpenConverter(const char* icuName) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(icuName, &status));
  return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

Converter OpenCodePage(int codePage) {
  const char* name = ConverterName(codePage);
  return name != nullptr ? OpenConverter(name) : nullptr;
}

std::u16string ToUtf16(const std::string& text, int codePage) {
  // The text ends at its first zero byte, as a zero-terminated string would.
  return Decode(codePage, text.data(), std::min(text.size(), text.find('\0')));
}

std::string FromUtf16(const std::u16string& text, int codePage) {
  return Encode(codePage, text.data(), std::min(text.size(), text.find(u'\0')));
}

std::string Utf8ToLocal(const std::string& utf8) {
  return FromUtf16(ToUtf16(utf8, 65001), kLocalCodePage);
}

std::string LocalToUtf8(const std::string& local) {
  return FromUtf16(ToUtf16(local, kLocalCodePage), 65001);
}

std::string Utf8BytesToLocal(const Bytes& utf8) {
  // Every byte counts here, zero bytes included; the result still ends at the first zero.
  const std::u16string units =
      ComposeMarks(Decode(65001, reinterpret_cast<const char*>(utf8.data()), utf8.size()));
  return Encode(kLocalCodePage, units.data(), units.size());
}

}  // namespace marlowen
