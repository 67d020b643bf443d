/*
 * Declares percent-encoding and decoding of text; decoded bytes are read as UTF-8.
 */
#pragma once

#include <string>

namespace marlowen {

std::string UrlEncode(const std::string& text, bool keepLiterals = false);
std::string UrlEncodeUtf8(const std::string& text, bool keepLiterals = false);
std::string UrlDecode(const std::string& text);

}  // namespace marlowen
