#include "text/extract_between.h"
#include "text/find_text.h"

namespace marlowen {

namespace {

// The part of `text` that begins at the 1-based `start` and is `count` bytes long, cut
// short at the end; empty when the start lies outside the text or the count is not positive.
std::string Mid(const std::string& text, long long start, long long count) {
  if (start < 1 || start > static_cast<long long>(text.size()) || count <= 0) return {};
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

}  // namespace

std::string ExtractBetween(const std::string& text, int& start, const std::string& anchor,
                           const std::string& leftMarker, bool useLeftMarker,
                           const std::string& rightMarker, bool ignoreCase, bool beginAtAnchor) {
  start = FindText(text, anchor, start, ignoreCase);
  if (start == -1) return {};
  // The left marker is searched from the anchor itself, not after it, so an anchor that
  // contains the marker supplies it.
  const std::string& left = useLeftMarker ? leftMarker : anchor;
  const int leftPos = useLeftMarker ? FindText(text, leftMarker, start, ignoreCase) : start;
  if (leftPos == -1) {
    start = -1;
    return {};
  }
  const long long afterLeft = leftPos + static_cast<long long>(left.size());
  long long rightPos = FindText(text, rightMarker, static_cast<int>(afterLeft), ignoreCase);
  if (rightPos == -1) rightPos = static_cast<long long>(text.size()) + 1;
  if (!beginAtAnchor) start = static_cast<int>(afterLeft);
  return Mid(text, start, rightPos - start);
}

}  // namespace marlowen
