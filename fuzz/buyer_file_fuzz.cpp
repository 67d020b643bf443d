// Reads the input as a buyer file in chunks of varying size, with or without a line limit,
// and checks every line against a plain reading of the same bytes held whole in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/text_line_reader.h"

namespace {

// The lines, and in `zeroLine` the number of the line that holds a zero byte ending the
// text (0 when none does).
std::vector<std::string> ReadWhole(const std::string& bytes, std::size_t& zeroLine) {
  const std::size_t end = bytes.find_first_of(std::string("\0\x1A", 2));
  std::string text = bytes.substr(0, end);
  std::vector<std::string> lines;
  std::size_t at = 0;
  bool lineStarts = true;  // the next byte would start a line
  while (at < text.size()) {
    std::string line;
    lineStarts = false;
    bool byLineFeed = false;
    while (at < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == '\n') {
        ++at;
        lineStarts = true;
        byLineFeed = true;
        break;
      }
      line += text[at++];
      if (c >= 0x80 && at < text.size()) line += text[at++];
    }
    // Drop one carriage return when it is a character of its own, or the second byte of a
    // lead byte's pair on a line that a line feed ends.
    std::size_t last = 0;
    bool lastSingle = false;
    for (std::size_t i = 0; i < line.size();) {
      last = i;
      const bool lead = static_cast<unsigned char>(line[i]) >= 0x80 && i + 1 < line.size();
      lastSingle = !lead;
      i += lead ? 2 : 1;
    }
    if (!line.empty() && (lastSingle || byLineFeed) && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  zeroLine = end != std::string::npos && bytes[end] == '\0' ? lines.size() + (lineStarts ? 1 : 0) : 0;
  return lines;
}

// The first whole characters of `line` within `limit` bytes.
std::string Cut(const std::string& line, std::size_t limit) {
  std::size_t fits = 0;
  for (std::size_t i = 0; i < line.size();) {
    i += static_cast<unsigned char>(line[i]) >= 0x80 && i + 1 < line.size() ? 2 : 1;
    if (i > limit) break;
    fits = i;
  }
  return line.substr(0, fits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so lines and double-byte characters straddle chunks,
  // and the line limit: 0 to 8 bytes, or none.
  const std::size_t chunk = 1 + data[0] % 7;
  const std::size_t limitChoice = data[0] / 7 % 10;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t fed = 0;
  marlowen::TextLineReader reader(
      [&](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
        std::size_t n = bytes.size() - fed;
        if (n > capacity) n = capacity;
        bytes.copy(buffer, n, fed);
        fed += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      chunk);
  if (limitChoice < 9) reader.SetLineLimit(limitChoice);
  std::size_t zeroLine = 0;
  const std::vector<std::string> expected = ReadWhole(bytes, zeroLine);
  std::size_t count = 0;
  while (!reader.AtEnd()) {
    const std::string_view line = reader.NextLine();
    if (count >= expected.size()) std::abort();
    const bool cut = limitChoice < 9 && expected[count].size() > limitChoice;
    if (reader.LastLineCut() != cut) std::abort();
    if (line != (cut ? Cut(expected[count], limitChoice) : expected[count])) std::abort();
    ++count;
  }
  if (count != expected.size()) std::abort();
  if (reader.ZeroByteLine() != zeroLine) std::abort();
  return 0;
}
