#include "platform/local_time.h"

#include <gtest/gtest.h>

namespace marlowen {
namespace {

// The status lines' clock: hours and minutes of the local zone, each with two digits.
TEST(ClockTextTest, ShowsTheLocalHourAndMinuteWithTwoDigitsEach) {
  const struct {
    int hour;
    int minute;
    const char* shown;
  } cases[] = {{8, 5, "08:05"}, {0, 0, "00:00"}, {23, 59, "23:59"}, {14, 30, "14:30"}};
  const std::time_t now = std::time(nullptr);
  for (const auto& c : cases) {
    std::tm calendar = LocalTime(now);
    calendar.tm_hour = c.hour;
    calendar.tm_min = c.minute;
    calendar.tm_sec = 42;  // seconds are not shown
    calendar.tm_isdst = -1;
    EXPECT_EQ(ClockText(std::mktime(&calendar)), c.shown);
  }
}

}  // namespace
}  // namespace marlowen
