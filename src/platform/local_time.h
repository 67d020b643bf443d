#pragma once

#include <ctime>
#include <string>

namespace marlowen {

// The calendar time of `at` in the user's time zone; safe on any thread.
std::tm LocalTime(std::time_t at);

// The clock time of `at` in the user's time zone as the status lines show it: "08:05".
std::string ClockText(std::time_t at);

}  // namespace marlowen
