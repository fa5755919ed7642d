/*
 * Turns a date and time in one fixed layout into a point of the system clock. The text is matched
 * from left to right against a table of layout elements, which yields six numbers; these are
 * checked from month down to second and then handed to the C library, which applies the local time
 * zone. The first check that fails decides the error.
 */
#include "behavior/local_time.h"

#include <array>
#include <ctime>

#include "base/time_point.h"

namespace zrk::behavior {
namespace {

// One element of the layout: a fixed number of digits or a literal character.
struct LayoutElement {
  std::string_view layout;  // as it stands in kLocalDateTimeLayout
  int digits;               // 0 for a literal
};

// The elements with digits fill the numbers in ParseLocalDateTime one after the other, so their
// order here must stay year, month, day, hour, minute, second.
constexpr std::array<LayoutElement, 11> kElements{{
    {"2006", 4}, {"-", 0}, {"01", 2}, {"-", 0}, {"02", 2}, {"T", 0},
    {"15", 2},   {":", 0}, {"04", 2}, {":", 0}, {"05", 2},
}};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table and must already be known to lie in 1 to 12.
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

base::Error parseError(std::string_view text, std::string_view reason) {
  return base::Error(fmt::format("parsing time \"{}\": {}", text, reason), {base::Kind::InvalidInput});
}

base::Error layoutError(std::string_view text, std::string_view rest, std::string_view element) {
  return base::Error(fmt::format("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"", text,
                                 kLocalDateTimeLayout, rest, element),
                     {base::Kind::InvalidInput});
}

}  // namespace

base::Result<std::chrono::system_clock::time_point> ParseLocalDateTime(std::string_view text) {
  std::array<int, 6> numbers{};  // year, month, day, hour, minute, second
  std::size_t pos = 0;
  std::size_t field = 0;
  for (const auto& element : kElements) {
    // The position moves only past characters that matched, so it never exceeds the length and
    // substr cannot throw; at the end of the text the rest is empty.
    std::string_view rest = text.substr(pos);
    if (element.digits == 0) {
      if (!rest.starts_with(element.layout)) return base::fail(layoutError(text, rest, element.layout));
      pos += element.layout.size();
      continue;
    }
    int value = 0;
    for (int i = 0; i < element.digits; ++i) {
      // The length is tested before the character is read, so a text that ends inside a number
      // gives a layout error.
      if (static_cast<std::size_t>(i) >= rest.size() || rest[i] < '0' || rest[i] > '9') {
        return base::fail(layoutError(text, rest, element.layout));
      }
      value = value * 10 + (rest[i] - '0');
    }
    numbers[field++] = value;
    pos += static_cast<std::size_t>(element.digits);
  }
  if (pos != text.size()) {
    return base::fail(parseError(text, fmt::format("extra text: \"{}\"", text.substr(pos))));
  }
  const auto [year, month, day, hour, minute, second] = numbers;
  if (month < 1 || month > 12) return base::fail(parseError(text, "month out of range"));
  // Must follow the month check, because daysInMonth relies on it.
  if (day < 1 || day > daysInMonth(year, month)) return base::fail(parseError(text, "day out of range"));
  if (hour > 23) return base::fail(parseError(text, "hour out of range"));
  if (minute > 59) return base::fail(parseError(text, "minute out of range"));
  if (second > 59) return base::fail(parseError(text, "second out of range"));

  std::tm local{};
  // std::tm counts years from 1900 and months from 0: September 2026 becomes 126 and 8.
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the time zone rules decide
  const std::time_t seconds = std::mktime(&local);
  // mktime reports failure as -1, which is also the valid second just before 1970 in UTC.
  // Depending on the time zone that second falls in local 1969 or 1970, so in those two years -1
  // is taken as a real result.
  if (seconds == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) {
    // Beyond the C library's calendar (Windows' ends with the year 3000): the clock's end, as
    // on the host where the clock itself ends first.
    using Clock = std::chrono::system_clock;
    return year > 1970 ? Clock::time_point::max() : Clock::time_point::min();
  }
  return base::clampedTimePoint(static_cast<std::int64_t>(seconds));
}

}  // namespace zrk::behavior
