// Utf8BytesToLocal over arbitrary bytes: invalid and cut-off sequences, combining marks
// without a base, zero bytes. The result holds no zero byte and converts on to UTF-8.
#include <cstdlib>

#include "text/bytes.h"
#include "text/code_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const marlowen::Bytes bytes(data, data + size);
  const std::string local = marlowen::Utf8BytesToLocal(bytes);
  if (local.find('\0') != std::string::npos) std::abort();
  const std::string utf8 = marlowen::LocalToUtf8(local);
  // Every character that came out of code page 936 goes back into it unchanged.
  if (marlowen::Utf8ToLocal(utf8) != local) std::abort();
  return 0;
}
