#include "identity/binary_time.h"

#include "logging/local_time.h"

namespace zrk::identity {

namespace {

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixToYearOne = 62135596800;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

BinaryTime BinaryTime::at(std::chrono::system_clock::time_point when, std::int32_t offsetSeconds) {
  auto since = when.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  BinaryTime t;
  t.secondsSinceYearOne = seconds.count() + kUnixToYearOne;
  t.nanoseconds = static_cast<std::int32_t>(nanos.count());
  t.offsetSeconds = offsetSeconds;
  return t;
}

BinaryTime BinaryTime::localNow() {
  auto now = std::chrono::system_clock::now();
  std::tm local = logging::localTime(now);
  std::int64_t localSeconds = daysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                            static_cast<unsigned>(local.tm_mday)) * 86400 +
                              local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  std::int64_t unixSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return at(now, static_cast<std::int32_t>(localSeconds - unixSeconds));
}

std::chrono::system_clock::time_point BinaryTime::timePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(secondsSinceYearOne - kUnixToYearOne) + std::chrono::nanoseconds(nanoseconds)));
}

base::Result<std::vector<std::uint8_t>> BinaryTime::marshalBinary() const {
  std::int16_t offsetMinutes = -1;
  std::uint8_t version = 1;
  std::int8_t remainingSeconds = 0;
  if (!utc) {
    if (offsetSeconds % 60 != 0) {
      version = 2;
      remainingSeconds = static_cast<std::int8_t>(offsetSeconds % 60);
    }
    std::int32_t minutes = offsetSeconds / 60;
    if (minutes < -32768 || minutes == -1 || minutes > 32767) {
      return base::fail(base::Error("Time.MarshalBinary: unexpected zone offset"));
    }
    offsetMinutes = static_cast<std::int16_t>(minutes);
  }
  std::vector<std::uint8_t> out{version};
  auto seconds = static_cast<std::uint64_t>(secondsSinceYearOne);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(seconds >> shift));
  auto nanos = static_cast<std::uint32_t>(nanoseconds);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(nanos >> shift));
  auto offset = static_cast<std::uint16_t>(offsetMinutes);
  out.push_back(static_cast<std::uint8_t>(offset >> 8));
  out.push_back(static_cast<std::uint8_t>(offset));
  if (version == 2) out.push_back(static_cast<std::uint8_t>(remainingSeconds));
  return out;
}

base::Result<BinaryTime> BinaryTime::unmarshalBinary(std::span<const std::uint8_t> data) {
  if (data.empty()) return base::fail(base::Error("Time.UnmarshalBinary: no data"));
  std::uint8_t version = data[0];
  if (version != 1 && version != 2) return base::fail(base::Error("Time.UnmarshalBinary: unsupported version"));
  std::size_t wanted = version == 2 ? 16 : 15;
  if (data.size() != wanted) return base::fail(base::Error("Time.UnmarshalBinary: invalid length"));
  std::uint64_t seconds = 0;
  for (std::size_t i = 1; i <= 8; ++i) seconds = seconds << 8 | data[i];
  std::uint32_t nanos = 0;
  for (std::size_t i = 9; i <= 12; ++i) nanos = nanos << 8 | data[i];
  auto minutes = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[13] << 8 | data[14]));
  std::int32_t offset = minutes * 60;
  if (version == 2) offset += data[15];
  BinaryTime t;
  t.secondsSinceYearOne = static_cast<std::int64_t>(seconds);
  t.nanoseconds = static_cast<std::int32_t>(nanos);
  if (offset == -60) {
    t.utc = true;
  } else {
    t.offsetSeconds = offset;
  }
  return t;
}

}  // namespace zrk::identity
