/*
 * Folds whole strings, and tests prefixes and suffixes by checking the length before comparing
 * bytes, folding only `text`.
 */
#include "text/ascii_case.h"

namespace marlowen {

namespace {

// `text` must be at least as long as `lower`, since no index is checked; an empty `lower` matches.
bool EqualsFolded(std::string_view text, std::string_view lower) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (AsciiLower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string AsciiLower(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && EqualsFolded(text.substr(0, lower.size()), lower);
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && EqualsFolded(text.substr(text.size() - lower.size()), lower);
}

}  // namespace marlowen
