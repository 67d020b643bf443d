/*
 * Finds the span from the first to the last non-blank character in one forward pass and returns it
 * as a view into the caller's text, which must outlive it.
 */
#include "text/trim.h"

#include "text/gbk_chars.h"

namespace marlowen {

std::string_view TrimBlanks(std::string_view text, std::string_view asciiBlanks, std::string_view wideBlank,
                            TextWalk walk) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not blank
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    if (!wideBlank.empty() && text.compare(i, wideBlank.size(), wideBlank) == 0) {
      length = wideBlank.size();
    } else if (asciiBlanks.find(text[i]) == std::string_view::npos) {
      if (walk == TextWalk::kGbk) length = GbkCharLength(text, i);
      if (!seen) begin = i;
      seen = true;
      // For " a b " this becomes 2, then 4, so the inner blank stays.
      end = i + length;
    }
    i += length;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace marlowen
