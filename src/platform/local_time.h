#pragma once

#include <ctime>

namespace marlowen {

// The calendar time of `at` in the user's time zone; safe on any thread.
std::tm LocalTime(std::time_t at);

}  // namespace marlowen
