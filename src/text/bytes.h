#pragma once

#include <string>
#include <vector>

namespace marlowen {

// An owned byte buffer: HTTP bodies, file contents, image bytes.
using Bytes = std::vector<unsigned char>;

// Bytes taken as text up to their first zero byte.
std::string BytesToText(const Bytes& bytes);
Bytes TextToBytes(const std::string& text);

}  // namespace marlowen
