// UrlDecode over arbitrary bytes: broken escapes, "%" among the last bytes, zero bytes,
// invalid UTF-8. The result is local text, which never holds a zero byte.
#include <cstdlib>
#include <string>

#include "text/url_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = marlowen::UrlDecode(text);
  if (decoded.find('\0') != std::string::npos) std::abort();
  // Encoding is total and decoding its UTF-8 form gives the local text back.
  if (marlowen::UrlDecode(marlowen::UrlEncodeUtf8(decoded)) != decoded) std::abort();
  return 0;
}
