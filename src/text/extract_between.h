#pragma once

#include <string>

namespace marlowen {

// The text between a left marker found at or after an anchor and the next right marker.
std::string ExtractBetween(const std::string& text, int& start, const std::string& anchor,
                           const std::string& leftMarker, bool useLeftMarker,
                           const std::string& rightMarker, bool ignoreCase = true,
                           bool beginAtAnchor = true);

// The way every reader of a page uses it: the text that follows the first `leftMarker` at
// or after the first `anchor` from `start`, up to the next `rightMarker` (or the end of
// the text); letter case ignored; empty when the anchor or the marker is missing.
inline std::string TextAfterMarker(const std::string& text, int start, const std::string& anchor,
                                   const std::string& leftMarker, const std::string& rightMarker) {
  return ExtractBetween(text, start, anchor, leftMarker, /*useLeftMarker=*/true, rightMarker,
                        /*ignoreCase=*/true, /*beginAtAnchor=*/false);
}

}  // namespace marlowen
