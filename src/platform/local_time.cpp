/*
 * Turns a time_t into local calendar fields with localtime_r, which fills the caller's own struct,
 * and formats hour and minute from them.
 */
#include "platform/local_time.h"

#include <cstdio>

namespace marlowen {

std::tm LocalTime(std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  return local;
}

std::string ClockText(std::time_t at) {
  const std::tm local = LocalTime(at);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

}  // namespace marlowen
