#pragma once

#include <string>

namespace marlowen {

// A Big5 (code page 950) answer as simplified Chinese in the local code page, up to the
// first character the local code page has no place for.
std::string Big5ToSimplified(const std::string& big5);

}  // namespace marlowen
