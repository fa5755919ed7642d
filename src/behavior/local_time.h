#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace zrk::behavior {

// The layout of points in time in the configuration and the developer settings:
// "2026-09-10T07:39:18" (four-digit year, then two digits each), read as local time.
inline constexpr std::string_view kLocalDateTimeLayout = "2006-01-02T15:04:05";

// Parses `text` in the layout above in the local time zone. Errors (Kind::InvalidInput):
// `parsing time "<text>": month out of range` (also day, hour, minute, second) and
// `parsing time "<text>" as "2006-01-02T15:04:05": cannot parse "<rest>" as "<element>"`.
// A valid point beyond the clock's range (or the C library's calendar) reads as the clock's
// first or last point, so that comparisons with now still hold.
base::Result<std::chrono::system_clock::time_point> ParseLocalDateTime(std::string_view text);

}  // namespace zrk::behavior
