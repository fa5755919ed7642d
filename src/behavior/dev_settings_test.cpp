/*
 * Tests how developer settings are parsed from one flag text, checked against their rules, read
 * from the environment and found by a descriptive name. Parsing and validation are table driven: a
 * row holds the input and the expected error text, where an empty text stands for no error. The
 * folder rules are tried on real paths in a temporary directory. The environment test changes
 * variables of the running process, so its fixture records the earlier values and puts them back.
 */
#include "behavior/dev_settings.h"

#include <cctype>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace zrk::behavior {
namespace {

// Settings and error are compared separately, because one input can give both: "=1;a=2" keeps a
// and still reports one faulty part.
struct EnvFlagCase {
  std::string input;
  DevSettings settings;
  std::string error;  // empty: no error
};

// The case's name: its input with the separators spelled out ("a=1;b" gives "aEq1SemiB").
std::string spelledOut(std::string_view input) {
  // GoogleTest refuses an empty case name, so the empty input needs a word of its own.
  if (input.empty()) return "Empty";
  std::string name;
  // A case name may hold only letters, digits and underscores and must be unique within the suite.
  // Two inputs that differ only in a blank against a tab would get the same name and clash.
  for (char c : input) {
    if (c == '=') name += "Eq";
    else if (c == ';') name += "Semi";
    else if (c == ' ' || c == '\t') name += "Blank";
    else name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

class ParseEnvFlagTest : public ::testing::TestWithParam<EnvFlagCase> {};

TEST_P(ParseEnvFlagTest, ParsesSettingsAndCountsFaultyParts) {
  const auto& c = GetParam();
  const ParsedEnvFlag parsed = ParseEnvFlag(c.input);
  EXPECT_EQ(parsed.settings, c.settings);
  // No error is turned into "", so that it compares equal to the empty text in the table.
  EXPECT_EQ(parsed.error ? parsed.error->text() : "", c.error);
}

// Parts are split at semicolons and then at their first equals sign, so b gets "x=y"; the empty
// part and the lone c give neither a setting nor an error. A part with an empty name is faulty
// even when its value is empty too, hence three for "=;=;=". One faulty part takes the singular
// wording, several the plural. A repeated name keeps its last value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseEnvFlagTest,
    ::testing::Values(
        EnvFlagCase{"a=1;b=x=y;;c", {{"a", "1"}, {"b", "x=y"}}, ""},
        EnvFlagCase{"=1;=2", {}, "2 fehlerhafte Werte"},
        EnvFlagCase{"=1;a=2", {{"a", "2"}}, "1 fehlerhafter Wert"},
        EnvFlagCase{"  ZRK_SkipUpdate=TRUE \t", {{"ZRK_SkipUpdate", "TRUE"}}, ""},
        // Only the ends of the whole text are trimmed; names and values keep their blanks.
        EnvFlagCase{" a = 1 ; b=2 ", {{"a ", " 1 "}, {" b", "2"}}, ""},
        EnvFlagCase{"a=1;a=2", {{"a", "2"}}, ""},
        EnvFlagCase{"a=", {{"a", ""}}, ""},
        EnvFlagCase{"", {}, ""},
        EnvFlagCase{"=;=;=", {}, "3 fehlerhafte Werte"}),
    [](const auto& info) { return spelledOut(info.param.input); });

struct ValidateCase {
  std::string name;
  DevSettings settings;
  std::string error;
};

class ValidateDevSettingsTest : public zrk::testing::TempDirTest {};

TEST_F(ValidateDevSettingsTest, ReportsTheFirstFailingRule) {
  // A path that exists without being a directory, for the rows that expect "ist kein Verzeichnis".
  zrk::testing::writeFile(dir / "file", "x");
  const std::string folder = dir.path().string();
  const std::string file = (dir / "file").string();
  const std::string missing = (dir / "missing").string();
  // Rows with two bad settings pin the order of the rules: a bad folder and a bad date are each
  // reported ahead of a bad boolean. An empty text is an error for a boolean but passes for the
  // date.
  const std::vector<ValidateCase> cases = {
      {"empty", {}, ""},
      {"true in any case", {{"ZRK_SkipUpdate", "TRUE"}, {"ZRK_Maintenance", "fAlSe"}}, ""},
      {"not boolean",
       {{"ZRK_SkipUpdate", "yes"}},
       "ungüliger Wert für DevSetting 'ZRK_SkipUpdate': erwarte 'true' oder 'false'"},
      {"first boolean in table order wins",
       {{"ZRK_UseLocalIdp", "1"}, {"ZRK_PrintMemStats", "0"}},
       "ungüliger Wert für DevSetting 'ZRK_PrintMemStats': erwarte 'true' oder 'false'"},
      {"settings outside the environment are checked too",
       {{"ZRK_SkipFachServiceStart", ""}},
       "ungüliger Wert für DevSetting 'ZRK_SkipFachServiceStart': erwarte 'true' oder 'false'"},
      {"unknown names pass", {{"ZRK_Whatever", "x"}}, ""},
      {"free text setting", {{"ZRK_VrixBackendRenewalInterval", "5m"}}, ""},
      {"update folder", {{"ZRK_LocalUpdateDir", folder}}, ""},
      {"update folder is a file",
       {{"ZRK_LocalUpdateDir", file}},
       "ungüliger Wert für DevSetting 'ZRK_LocalUpdateDir': ist kein Verzeichnis"},
      {"folder rule before boolean rule",
       {{"ZRK_LocalUpdateDir", file}, {"ZRK_SkipUpdate", "x"}},
       "ungüliger Wert für DevSetting 'ZRK_LocalUpdateDir': ist kein Verzeichnis"},
      {"date", {{"ZRK_DateTimeNow", "2026-09-10T07:39:18"}}, ""},
      {"empty date", {{"ZRK_DateTimeNow", ""}}, ""},
      {"bad date keeps its trailing blank",
       {{"ZRK_DateTimeNow", "2026-02-30T00:00:00"}, {"ZRK_SkipUpdate", "x"}},
       "ungüliger Wert für DevSetting 'ZRK_DateTimeNow': parsing time \"2026-02-30T00:00:00\": day out of range "},
  };
  for (const auto& c : cases) {
    auto result = ValidateDevSettings(c.settings);
    EXPECT_EQ(result ? "" : result.error().text(), c.error) << c.name;
  }
}

TEST_F(ValidateDevSettingsTest, MissingUpdateFolderNamesTheSettingAndKeepsTheCause) {
  const std::string missing = (dir / "missing").string();
  auto result = ValidateDevSettings({{"ZRK_LocalUpdateDir", missing}});
  // Stops here on an unexpected success, since the lines below read the error.
  ASSERT_FALSE(result);
  // The system's text of the cause differs between systems; the frame is ours.
  EXPECT_TRUE(result.error().text().starts_with("ungüliger Wert für DevSetting 'ZRK_LocalUpdateDir': stat " + missing +
                                                ": "))
      << result.error().text();
  // The kind has to survive the prefix put in front of the text, so a missing folder can be told
  // apart without reading the message.
  EXPECT_TRUE(base::is(result.error(), base::Kind::NotExist));
}

// Sets environment variables for one test and restores them afterwards.
class EnvironmentTest : public ::testing::Test {
 protected:
  void set(const std::string& name, const std::string& value) {
    // Saved before the change. An empty optional makes TearDown remove the variable instead of
    // setting it.
    saved_.emplace_back(name, platform::getEnv(name));
    ASSERT_TRUE(platform::setEnv(name, value));
  }
  void TearDown() override {
    // Newest first, so that the oldest saved value is written last. If a test sets X to 1 and then
    // to 2, going forwards would leave X at 1 instead of its value before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        (void)platform::setEnv(it->first, *it->second);
      } else {
        (void)platform::unsetEnv(it->first);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(EnvironmentTest, DevSettingsFromEnvTakesOnlyMarkedNonEmptyVariables) {
  // Blanks the name of every rule first, so that values already present on the machine cannot get
  // into the result.
  for (const auto& rule : DevSettingRules()) set(std::string(rule.name), "");
  set("ZRK_SkipUpdate", "true");
  set("ZRK_LocalUpdateDir", "/x");
  set("ZRK_UseLocalIdp", "");                 // empty: not taken
  set("ZRK_Maintenance", "true");             // not read from the environment
  set("ZRK_DateTimeNow", "2026-09-10T07:39:18");  // not read from the environment
  // The whole map is compared, so a setting taken by mistake fails the test as well as one left
  // out.
  EXPECT_EQ(DevSettingsFromEnv(), (DevSettings{{"ZRK_LocalUpdateDir", "/x"}, {"ZRK_SkipUpdate", "true"}}));
}

// A name outside the table gives nullopt, not the name itself. The indexed checks also pin the
// first and third place in the table.
TEST(DescriptiveSettingNames, MapTheObscureNames) {
  EXPECT_EQ(SettingForDescriptiveName("SkipClientAuthentication"), "ZRK_7c01d4e8f2a6b39d5e0c81f47a2b6d93");
  EXPECT_EQ(SettingForDescriptiveName("SkipPVSAuthentication"), "ZRK_Q3xmaLRtN0b4YkpwZ2hjcXNsdT9vQmFr");
  EXPECT_EQ(SettingForDescriptiveName("UseRevokedTestCertificate"), "ZRK_9e4d01fa3b7c62jda5e8h0c41b97f2e6");
  EXPECT_EQ(SettingForDescriptiveName("SkipUpdate"), std::nullopt);
  EXPECT_EQ(DescriptiveSettingNames()[0].descriptive, "SkipClientAuthentication");
  EXPECT_EQ(DescriptiveSettingNames()[2].descriptive, "UseRevokedTestCertificate");
}

}  // namespace
}  // namespace zrk::behavior
