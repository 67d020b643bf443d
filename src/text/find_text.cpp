#include <algorithm>
#include <array>
#include <climits>

#include "platform/find_bytes.h"
#include "text/ascii_case.h"
#include "text/find_text.h"

namespace marlowen {

namespace {

// Tells whether a position is a character start in the parse that begins at the search's
// first byte. The byte after one below 0x80 always starts a character (that byte is either
// a character of its own or a trail byte), and between such points every byte is a lead or
// a trail in turn, so parity settles it. Candidates arrive in ascending order, and the
// walk back never passes the last position settled, which keeps a whole search linear.
class CharacterStarts {
 public:
  CharacterStarts(const unsigned char* text, std::size_t first) : text_(text), settled_(first) {}

  bool IsStart(std::size_t pos) {
    std::size_t anchor = settled_;
    for (std::size_t q = pos; q > settled_; --q) {
      if (text_[q - 1] < 0x80) {
        anchor = q;
        break;
      }
    }
    const bool start = (pos - anchor) % 2 == 0;
    // A position that is not a start is a trail byte, so the next one is a start.
    settled_ = start ? pos : pos + 1;
    return start;
  }

 private:
  const unsigned char* text_;
  std::size_t settled_;
};

bool HasAsciiLetter(const std::string& s) { return std::any_of(s.begin(), s.end(), IsAsciiLetter); }

std::size_t FindExact(const unsigned char* text, std::size_t size, std::size_t first,
                      const std::string& needle) {
  CharacterStarts starts(text, first);
  std::size_t from = first;
  while (size - from >= needle.size()) {
    const unsigned char* hit = FindBytes(text + from, size - from, needle.data(), needle.size());
    if (hit == nullptr) break;
    const auto pos = static_cast<std::size_t>(hit - text);
    if (starts.IsStart(pos)) return pos;
    from = pos + 1;
  }
  return std::string::npos;
}

// Horspool over ASCII-folded bytes: the skip table is indexed by the raw byte, so both
// cases of a letter share their shift without folding the text first.
std::size_t FindFolded(const unsigned char* text, std::size_t size, std::size_t first,
                       const std::string& needle) {
  const std::size_t m = needle.size();
  const std::string lowerNeedle = AsciiLower(needle);
  std::array<std::size_t, 256> shift;
  shift.fill(m);
  for (std::size_t i = 0; i + 1 < m; ++i) {
    shift[static_cast<unsigned char>(lowerNeedle[i])] = m - 1 - i;
    shift[static_cast<unsigned char>(AsciiUpper(lowerNeedle[i]))] = m - 1 - i;
  }
  const auto* lower = reinterpret_cast<const unsigned char*>(lowerNeedle.data());
  const unsigned char last = lower[m - 1];
  CharacterStarts starts(text, first);
  std::size_t pos = first;
  while (size - pos >= m) {
    const unsigned char tail = text[pos + m - 1];
    if (kAsciiLower[tail] == last) {
      std::size_t i = 0;
      while (i + 1 < m && kAsciiLower[text[pos + i]] == lower[i]) ++i;
      if (i + 1 == m && starts.IsStart(pos)) return pos;
    }
    pos += shift[tail];
  }
  return std::string::npos;
}

}  // namespace

int FindText(const std::string& text, const std::string& needle, int start, bool ignoreCase) {
  const std::size_t first = start < 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (needle.empty() || first >= text.size() || text.size() - first < needle.size()) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Without letters in the needle folding changes nothing, and the exact search is faster.
  const std::size_t pos = ignoreCase && HasAsciiLetter(needle)
                              ? FindFolded(bytes, text.size(), first, needle)
                              : FindExact(bytes, text.size(), first, needle);
  if (pos == std::string::npos || pos >= static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<int>(pos) + 1;
}

}  // namespace marlowen
