#include "web/big5.h"

#include <memory>
#include <mutex>

#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "text/code_page_converter.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

icu::UnicodeString FromBig5(const std::string& big5) {
  const Converter converter = OpenCodePage(950);
  if (converter == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text(big5.data(), static_cast<int32_t>(big5.size()), converter.get(), status);
  return U_FAILURE(status) ? icu::UnicodeString() : text;
}

// The code units before the first character that code page 936 cannot represent.
int32_t RepresentableLength(const icu::UnicodeString& text, UConverter* gbk) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    UChar units[2];
    int32_t count = 0;
    U16_APPEND_UNSAFE(units, count, c);
    char bytes[8];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(gbk);
    ucnv_fromUChars(gbk, bytes, sizeof bytes, units, count, &status);
    if (U_FAILURE(status)) return i;
  }
  return text.length();
}

std::string ToGbk(const icu::UnicodeString& text, UConverter* gbk) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(gbk);
  const int32_t needed = ucnv_fromUChars(gbk, nullptr, 0, text.getBuffer(), text.length(), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_reset(gbk);
  ucnv_fromUChars(gbk, out.data(), needed, text.getBuffer(), text.length(), &status);
  if (U_FAILURE(status)) return {};
  return out;
}

// Creating the transliterator loads its rules, which takes milliseconds; one is kept and
// shared, and a transliterator is not meant to be used by two threads at once.
void Simplify(icu::UnicodeString& text) {
  static std::mutex mutex;
  static std::unique_ptr<icu::Transliterator> simplifier = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> created(
        icu::Transliterator::createInstance("Traditional-Simplified", UTRANS_FORWARD, status));
    return U_FAILURE(status) ? nullptr : std::move(created);
  }();
  if (!simplifier) return;
  std::lock_guard lock(mutex);
  simplifier->transliterate(text);
}

}  // namespace

std::string Big5ToSimplified(const std::string& big5) {
  // Text ends at its first zero byte, as everywhere in the local code page.
  const std::string source = big5.substr(0, big5.find('\0'));
  if (source.empty()) return {};
  const Converter gbk = OpenCodePage(kLocalCodePage);
  if (gbk == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(gbk.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return {};

  icu::UnicodeString text = FromBig5(source);
  // The text ends just before the first character the local code page has no place for.
  text.truncate(RepresentableLength(text, gbk.get()));
  Simplify(text);
  text.truncate(RepresentableLength(text, gbk.get()));
  return ToGbk(text, gbk.get());
}

}  // namespace marlowen
