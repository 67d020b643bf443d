/*
 * Wraps memmem, which takes both lengths, so zero bytes count as ordinary data.
 */
#include "platform/find_bytes.h"

#include <cstring>

namespace marlowen {

const unsigned char* FindBytes(const unsigned char* text, std::size_t size, const char* needle,
                               std::size_t needleSize) {
  return static_cast<const unsigned char*>(memmem(text, size, needle, needleSize));
}

}  // namespace marlowen
