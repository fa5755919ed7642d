#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace zrk::identity {

// A point in time with its zone offset, in the binary form the seed record signs:
//   byte 0      form version: 1, or 2 when the offset is not a whole number of minutes
//   bytes 1-8   seconds since 0001-01-01 00:00:00 UTC, signed, big-endian
//   bytes 9-12  nanoseconds within the second, big-endian
//   bytes 13-14 zone offset east of UTC in minutes, signed, big-endian; -1 marks UTC
//   byte 15     (version 2 only) the remaining seconds of the offset
struct BinaryTime {
  std::int64_t secondsSinceYearOne = 0;
  std::int32_t nanoseconds = 0;
  std::int32_t offsetSeconds = 0;  // east of UTC; ignored when utc is set
  bool utc = false;

  // `when` in the zone `offsetSeconds` east of UTC (utc stays false, as for local time).
  static BinaryTime at(std::chrono::system_clock::time_point when, std::int32_t offsetSeconds);
  // The current time in the machine's local zone.
  static BinaryTime localNow();

  std::chrono::system_clock::time_point timePoint() const;

  // 15 bytes (16 for version 2). Error "Time.MarshalBinary: unexpected zone offset" for an
  // offset outside a signed 16-bit count of minutes or of exactly -1 minute (which would read
  // back as UTC).
  base::Result<std::vector<std::uint8_t>> marshalBinary() const;
  // Errors: "Time.UnmarshalBinary: no data", "Time.UnmarshalBinary: unsupported version",
  // "Time.UnmarshalBinary: invalid length".
  static base::Result<BinaryTime> unmarshalBinary(std::span<const std::uint8_t> data);

  // Equal instants in equal zones (the offset does not count for UTC).
  bool operator==(const BinaryTime& other) const {
    return secondsSinceYearOne == other.secondsSinceYearOne && nanoseconds == other.nanoseconds && utc == other.utc &&
           (utc || offsetSeconds == other.offsetSeconds);
  }
};

}  // namespace zrk::identity
