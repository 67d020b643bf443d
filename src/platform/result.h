#pragma once

// How the record's layer and the file helpers beneath it say that something failed: a
// value, or the one line of text (UTF-8) that tells the seller why not.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace marlowen {

template <typename T = void>
using Result = tl::expected<T, std::string>;

// `return Failure(reason);` from any function that returns a Result.
inline tl::unexpected<std::string> Failure(std::string reason) { return tl::unexpected<std::string>(std::move(reason)); }

}  // namespace marlowen
