/*
 * Splits a time point into local calendar fields and a sub-second fraction, the two parts a
 * rotated log file's name is built from.
 */
#include "logging/local_time.h"

#include <mutex>

namespace zrk::logging {

std::tm localTime(std::chrono::system_clock::time_point when) {
  static std::mutex mutex;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::lock_guard lock(mutex);
  const std::tm* tm = std::localtime(&seconds);
  return tm ? *tm : std::tm{};
}

long long fractionOfSecond(std::chrono::system_clock::time_point when, int digits) {
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(when.time_since_epoch()) % seconds(1);
  // Before 1970 the remainder is negative: -250 ms becomes 750 ms.
  if (nanos.count() < 0) nanos += seconds(1);
  long long divisor = 1;
  for (int i = digits; i < 9; ++i) divisor *= 10;
  return nanos.count() / divisor;
}

}  // namespace zrk::logging
