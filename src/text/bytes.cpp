/*
 * Copies bytes to text and back without converting their encoding.
 */
#include <algorithm>

#include "text/bytes.h"

namespace marlowen {

std::string BytesToText(const Bytes& bytes) {
  // Without a zero byte, the whole buffer is copied.
  const auto end = std::find(bytes.begin(), bytes.end(), 0);
  return std::string(bytes.begin(), end);
}

Bytes TextToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace marlowen
