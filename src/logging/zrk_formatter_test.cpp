#include <ctime>

#include <gtest/gtest.h>

#include "logging/logger.h"

namespace zrk::logging {
namespace {

// 2026-09-10 07:39:18 local time plus `nanos`.
std::chrono::system_clock::time_point sampleTime(long long nanos = 123'456'700) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 8;
  tm.tm_mday = 10;
  tm.tm_hour = 7;
  tm.tm_min = 39;
  tm.tm_sec = 18;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::nanoseconds(nanos);
}

struct FormatCase {
  std::string name;
  ZrkFormatter formatter;
  Level level;
  std::string message;
  Fields fields;
  std::string expected;
};

ZrkFormatter installerLog() {
  ZrkFormatter f;
  f.LevelPadding = 5;
  f.ContextPadding = 8;
  return f;
}

ZrkFormatter withTemplate(std::string layout, std::string timeLayout = "") {
  ZrkFormatter f;
  f.LogFormat = std::move(layout);
  f.TimestampFormat = std::move(timeLayout);
  return f;
}

class ZrkFormatterTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ZrkFormatterTest, FormatsOneLine) {
  const auto& c = GetParam();
  auto line = c.formatter.Format(Record{sampleTime(), c.level, c.message, c.fields});
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_EQ(*line, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZrkFormatterTest,
    ::testing::Values(
        FormatCase{"InstallerLog", installerLog(), Level::Info, "Installer-Version: 1.1.3", {{"context", "install"}},
                   "2026-09-10 07:39:18.123 [ INFO] [ install] Installer-Version: 1.1.3\n"},
        FormatCase{"MissingContextIsPadded", installerLog(), Level::Error, "kaputt", {},
                   "2026-09-10 07:39:18.123 [ERROR] [ missing] kaputt\n"},
        FormatCase{"LongLevelIsNotCut", installerLog(), Level::Warning, "w", {{"context", "install"}},
                   "2026-09-10 07:39:18.123 [WARNING] [ install] w\n"},
        FormatCase{"NoPadding", ZrkFormatter{}, Level::Debug, "d", {{"context", "svc"}},
                   "2026-09-10 07:39:18.123 [DEBUG] [svc] d\n"},
        FormatCase{"UnknownLevel", ZrkFormatter{}, static_cast<Level>(42), "x", {{"context", "c"}},
                   "2026-09-10 07:39:18.123 [UNKNOWN] [c] x\n"},
        FormatCase{"MetaSortedCompact", installerLog(), Level::Info, "m",
                   {{"context", "install"}, {"zeta", 2}, {"alpha", "x"}, {"mid", {{"k", {1, 2}}}}},
                   "2026-09-10 07:39:18.123 [ INFO] [ install] m {\"alpha\":\"x\",\"mid\":{\"k\":[1,2]},\"zeta\":2}\n"},
        FormatCase{"NonTextContextStaysInMeta", ZrkFormatter{}, Level::Info, "m", {{"context", 5}},
                   "2026-09-10 07:39:18.123 [INFO] [missing] m {\"context\":5}\n"},
        FormatCase{"TemplateWithoutMetaDropsFields", withTemplate("%level%|%msg%"), Level::Info, "m",
                   {{"context", "c"}, {"a", 1}}, "INFO|m\n"},
        FormatCase{"OnlyFirstPlaceholderReplaced", withTemplate("%msg% %msg%"), Level::Info, "m", {}, "m %msg%\n"},
        FormatCase{"MessageTextIsNotATemplate", installerLog(), Level::Info, "a %meta% b %context%",
                   {{"context", "install"}, {"k", "v"}},
                   "2026-09-10 07:39:18.123 [ INFO] [ install] a %meta% b %context% {\"k\":\"v\"}\n"},
        FormatCase{"TrimsBothEnds", withTemplate("  %msg% %meta%  "), Level::Info, "\ttext \n", {}, "text\n"},
        FormatCase{"CustomTimeLayout", withTemplate("%time% %msg%", "%d.%m.%Y %H:%M (%f)"), Level::Info, "m", {},
                   "10.09.2026 07:39 (123) m\n"}),
    [](const auto& info) { return info.param.name; });

TEST(LevelName, NamesEveryLevel) {
  const std::vector<std::pair<Level, std::string_view>> cases = {
      {Level::Panic, "panic"}, {Level::Fatal, "fatal"}, {Level::Error, "error"}, {Level::Warning, "warning"},
      {Level::Info, "info"},   {Level::Debug, "debug"}, {Level::Trace, "trace"}, {static_cast<Level>(7), "unknown"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(levelName(level), name);
}

TEST(RotatedName, HasSevenFractionalDigits) {
  EXPECT_EQ(rotatedName("zrk.log", sampleTime(123'456'700)), "zrk.log.2026-09-10T07-39-18.1234567");
  EXPECT_EQ(rotatedName("zrk.log", sampleTime(5'000)), "zrk.log.2026-09-10T07-39-18.0000050");
}

}  // namespace
}  // namespace zrk::logging
