#include "platform/local_time.h"

namespace marlowen {

std::tm LocalTime(std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  return local;
}

}  // namespace marlowen
