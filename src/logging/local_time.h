#pragma once

#include <chrono>
#include <ctime>

namespace zrk::logging {

// The broken-down local time of `when` (std::localtime behind a lock, since it shares one
// buffer in the C library).
std::tm localTime(std::chrono::system_clock::time_point when);

// The fraction of the second of `when` in units of 10^-digits seconds (digits 1..9).
long long fractionOfSecond(std::chrono::system_clock::time_point when, int digits);

}  // namespace zrk::logging
