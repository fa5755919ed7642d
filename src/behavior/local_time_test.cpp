/*
 * Checks the parser for local dates and times: a valid text must survive the way back through the
 * C library, points outside the clock's range must read as its ends, and malformed texts must give
 * the exact error. None of the expected values depends on the time zone of the machine.
 */
#include "behavior/local_time.h"

#include <ctime>

#include <gtest/gtest.h>

namespace zrk::behavior {
namespace {

TEST(ParseLocalDateTime, ReadsLocalTime) {
  auto parsed = ParseLocalDateTime("2026-09-10T07:39:18");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*parsed);
  // The way back uses the same time zone as the parser, so the offset cancels out and the fields
  // must equal those in the text.
  const std::tm* converted = std::localtime(&seconds);
  ASSERT_NE(converted, nullptr);
  // localtime returns a pointer to storage that later calls may overwrite, so the fields are
  // copied at once.
  const std::tm local = *converted;
  EXPECT_EQ(local.tm_year, 2026 - 1900);
  EXPECT_EQ(local.tm_mon, 8);
  EXPECT_EQ(local.tm_mday, 10);
  EXPECT_EQ(local.tm_hour, 7);
  EXPECT_EQ(local.tm_min, 39);
  EXPECT_EQ(local.tm_sec, 18);
}

TEST(ParseLocalDateTime, AcceptsLeapDays) {
  EXPECT_TRUE(ParseLocalDateTime("2028-02-29T23:59:59"));
  // 2000 is divisible by 400 and keeps its leap day, unlike 1900 in RejectsMalformedTexts.
  EXPECT_TRUE(ParseLocalDateTime("2000-02-29T00:00:00"));
}

TEST(ParseLocalDateTime, PointsBeyondTheClockReadAsItsEnds) {
  using Clock = std::chrono::system_clock;
  struct Case {
    const char* text;
    Clock::time_point expected;
  };
  // A clock with 64-bit nanosecond ticks ends in the year 2262 and the Windows calendar with the
  // year 3000, so 4052 is past the end on either.
  for (const Case& c : {Case{"4052-04-01T08:15:00", Clock::time_point::max()},
                        Case{"9999-12-31T23:59:59", Clock::time_point::max()},
                        Case{"0001-01-01T00:00:00", Clock::time_point::min()}}) {
    auto parsed = ParseLocalDateTime(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // Before 2262, so this point must come through unclamped, strictly between now and the clock's
  // end.
  auto inRange = ParseLocalDateTime("2200-01-01T00:00:00");
  ASSERT_TRUE(inRange);
  EXPECT_LT(*inRange, Clock::time_point::max());
  EXPECT_GT(*inRange, Clock::now());
}

TEST(ParseLocalDateTime, RejectsMalformedTexts) {
  // A layout error quotes the rest from the start of the failing element, not from the failing
  // character: "2026-1-01T00:00:00" breaks at the dash after the 1, yet the rest begins with that
  // 1. A text that matches the whole layout and goes on gives the "extra text" error instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026-13-01T00:00:00", "parsing time \"2026-13-01T00:00:00\": month out of range"},
      {"2026-00-01T00:00:00", "parsing time \"2026-00-01T00:00:00\": month out of range"},
      {"2026-02-29T00:00:00", "parsing time \"2026-02-29T00:00:00\": day out of range"},
      {"1900-02-29T00:00:00", "parsing time \"1900-02-29T00:00:00\": day out of range"},
      {"2026-04-31T00:00:00", "parsing time \"2026-04-31T00:00:00\": day out of range"},
      {"2026-01-01T24:00:00", "parsing time \"2026-01-01T24:00:00\": hour out of range"},
      {"2026-01-01T00:60:00", "parsing time \"2026-01-01T00:60:00\": minute out of range"},
      {"2026-01-01T00:00:60", "parsing time \"2026-01-01T00:00:60\": second out of range"},
      {"2026-1-01T00:00:00",
       "parsing time \"2026-1-01T00:00:00\" as \"2006-01-02T15:04:05\": cannot parse \"1-01T00:00:00\" as \"01\""},
      {"2026-01-01 00:00:00",
       "parsing time \"2026-01-01 00:00:00\" as \"2006-01-02T15:04:05\": cannot parse \" 00:00:00\" as \"T\""},
      {"26-01-01T00:00:00",
       "parsing time \"26-01-01T00:00:00\" as \"2006-01-02T15:04:05\": cannot parse \"26-01-01T00:00:00\" as \"2006\""},
      {"", "parsing time \"\" as \"2006-01-02T15:04:05\": cannot parse \"\" as \"2006\""},
      {"2026-01-01T00:00:00Z", "parsing time \"2026-01-01T00:00:00Z\": extra text: \"Z\""},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = ParseLocalDateTime(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), error);
  }
}

}  // namespace
}  // namespace zrk::behavior
