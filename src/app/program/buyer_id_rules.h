#pragma once

#include <cstddef>
#include <string>

namespace marlowen {

// What an import keeps of a longer text: enough for the seller to know the line again, and
// never the hundreds of megabytes a broken file can put on one line.
inline constexpr std::size_t kKeptLineBytes = 1024;

// The add status an import writes for a buyer's text in the local code page that can never
// name a buyer, or the empty text. `converted`: the text was converted to the local code
// page, so it may hold the marks of characters it could not hold; they become "?" in
// `text`. `cut`: the text was longer than the import kept.
const std::string& ImportStatus(std::string& text, bool converted, bool cut);

}  // namespace marlowen
