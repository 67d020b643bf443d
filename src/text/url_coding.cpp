#include <array>

#include "platform/message_pump.h"
#include "text/url_coding.h"
#include "text/bytes.h"
#include "text/code_page.h"

namespace marlowen {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes an encoder may leave as they are: , - . / 0-9 A-Z a-z. Not RFC 3986's unreserved
// set: the marketplace's queries were built with this one.
constexpr bool IsLiteral(unsigned char b) {
  return (b >= 0x2C && b <= 0x39) || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The value of a hexadecimal digit of either case. Anything else counts as 0: a broken
// escape still consumes its two bytes and yields one byte, or none when that is zero.
constexpr std::array<unsigned char, 256> kDigitValue = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned char v = 0; v < 16; ++v) {
    const auto digit = static_cast<unsigned char>(kHexDigits[v]);
    table[digit] = v;
    if (digit >= 'A') table[digit + ('a' - 'A')] = v;
  }
  return table;
}();

std::string EncodeBytes(const std::string& bytes, bool keepLiterals) {
  std::string out(bytes.size() * 3, '\0');
  char* write = out.data();
  for (const unsigned char b : bytes) {
    if (keepLiterals && IsLiteral(b)) {
      *write++ = static_cast<char>(b);
    } else {
      write[0] = '%';
      write[1] = kHexDigits[b >> 4];
      write[2] = kHexDigits[b & 0x0F];
      write += 3;
    }
    // A long value must not freeze the window that encodes it.
    ProcessPendingMessages();
  }
  out.resize(static_cast<std::size_t>(write - out.data()));
  return out;
}

}  // namespace

std::string UrlEncode(const std::string& text, bool keepLiterals) {
  return EncodeBytes(text, keepLiterals);
}

std::string UrlEncodeUtf8(const std::string& text, bool keepLiterals) {
  return EncodeBytes(LocalToUtf8(text), keepLiterals);
}

std::string UrlDecode(const std::string& text) {
  Bytes bytes(text.size());
  unsigned char* write = bytes.data();
  const auto* read = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = read + text.size();
  while (read != end) {
    if (*read != '%') {
      *write++ = *read++;
      continue;
    }
    ++read;
    // Digits missing at the end of the text count as 0, like any other non-digit.
    const unsigned high = read != end ? kDigitValue[*read++] : 0;
    const unsigned low = read != end ? kDigitValue[*read++] : 0;
    if (const unsigned value = high * 16 + low; value != 0) *write++ = static_cast<unsigned char>(value);
  }
  bytes.resize(static_cast<std::size_t>(write - bytes.data()));
  return Utf8BytesToLocal(bytes);
}

}  // namespace marlowen
