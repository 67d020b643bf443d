#pragma once

#include <cstddef>

namespace marlowen {

// The first place `needle` occurs in `text`, or null; the C library's own search, the
// fastest there is for plain bytes.
const unsigned char* FindBytes(const unsigned char* text, std::size_t size, const char* needle,
                               std::size_t needleSize);

}  // namespace marlowen
