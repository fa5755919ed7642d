#pragma once

#include <chrono>
#include <cstdint>

namespace zrk::base {

// The point `seconds` after 1970 on the system clock. The clock counts in units far finer than
// seconds and reaches only a few centuries from 1970 (on the host 1677 to 2262): a later
// (earlier) point reads as its last (first) one, so that comparisons with now still hold,
// where the plain conversion would overflow.
inline std::chrono::system_clock::time_point clampedTimePoint(std::int64_t seconds) {
  using Clock = std::chrono::system_clock;
  const auto last = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max().time_since_epoch()).count();
  const auto first = std::chrono::ceil<std::chrono::seconds>(Clock::time_point::min().time_since_epoch()).count();
  if (seconds >= last) return Clock::time_point::max();
  if (seconds <= first) return Clock::time_point::min();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)));
}

}  // namespace zrk::base
