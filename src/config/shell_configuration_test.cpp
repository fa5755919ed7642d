/*
 * Checks how the installer's configuration record is written, read back, validated and described
 * as a JSON Schema. File-based tests run in a temporary folder with the developer settings removed
 * from the environment, because reading a configuration merges those settings in. Most rules are
 * held in tables: a row changes a default record or supplies file text, and a loop compares the
 * resulting error text or record. Records built by two helpers, one with defaults and one with
 * each field changed, go through the writer, both readers and an external schema validator, so a
 * field added to the record needs a value in the second helper too.
 */
#include "config/shell_configuration.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config_files.h"
#include "config/shell_service_configuration.h"
#include "platform/environment.h"
#include "support/command.h"
#include "support/schema_validator.h"
#include "support/temp_dir.h"

namespace zrk::config {
namespace {

#ifdef _WIN32
// Reading a file also validates the install path, so the tests need a folder that has the absolute
// form of the platform they run on.
constexpr const char* kAbsoluteFolder = "D:\\ZRK";
#else
constexpr const char* kAbsoluteFolder = "/srv/ZRK";
#endif

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

// Clears the developer settings of the environment for one test and restores them after.
class CleanEnvironment {
 public:
  // Saves each value before unsetting it; the reverse order would lose what the destructor has to
  // put back. Only names listed by DevSettingRules are covered, so a test that sets another
  // variable must clean it up itself.
  CleanEnvironment() {
    for (const auto& rule : behavior::DevSettingRules()) {
      saved_.emplace_back(std::string(rule.name), platform::getEnv(rule.name));
      (void)platform::unsetEnv(rule.name);
    }
  }
  // Goes by the saved state, not by what the test did: a variable that had a value gets it back,
  // and one that had none is unset even if the test set it meanwhile.
  ~CleanEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::setEnv(name, *value);
      } else {
        (void)platform::unsetEnv(name);
      }
    }
  }

 private:
  // Name and former value; an empty optional records that there was nothing to restore, which is
  // different from an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Base for tests that touch files. The environment is process-wide, so tests using this fixture
// must not run in parallel threads of one process.
class ConfigFileTest : public zrk::testing::TempDirTest {
 protected:
  // Puts `content` under the real configuration file name and returns the path. A second call in
  // the same test replaces the file, which the table test relies on when it writes one case after
  // another.
  fs::path write(std::string_view content) {
    const fs::path path = dir / "zrk_config.json";
    writeFile(path, content);
    return path;
  }
  // Constructed before the test body and destroyed after it, so variables a test sets are gone
  // again for the next one. Without it, a developer's own settings would appear in records that
  // are compared with plain defaults.
  CleanEnvironment env_;
};

// The record behind the golden file: defaults plus the four modules, whose ports derive from the
// default BackendPort 22230.
ShellConfiguration defaultsWithModules() {
  ShellConfiguration config;
  AddDefaultServiceMetaInfos(config);
  return config;
}

// Compares bytes, so a change of key order, indentation or a default value shows up here and has
// to be made in default_config.json as well.
TEST_F(ConfigFileTest, ToFileWritesTheDefaultsAsTheGoldenFile) {
  const fs::path path = dir / "zrk_config.json";
  ASSERT_TRUE(defaultsWithModules().ToFile(path));
  EXPECT_EQ(readFile(path), readFile(fs::path(ZRK_TEST_DATA_DIR) / "default_config.json"));
#ifndef _WIN32
  // The mask keeps the nine read, write and execute bits and drops special ones; the expected sum
  // is 0644. Windows has no such bits to compare.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
}

// Covers both halves of the replacement: the old content is gone completely, and the temporary
// file did not stay behind.
TEST_F(ConfigFileTest, ToFileReplacesALongerFileAndLeavesNothingElse) {
  // The 10000 bytes are far longer than the JSON of a default record, so writing over the old file
  // without shortening it would leave a tail of "x".
  const fs::path path = write(std::string(10000, 'x'));
  ShellConfiguration config;
  ASSERT_TRUE(config.ToFile(path));
  EXPECT_EQ(readFile(path), ToJson(config));
  // Counts the folder's entries; exactly one means that only the configuration file itself is
  // left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A run killed between writing and renaming leaves its temporary file; the next write removes
// such files once they are old enough to belong to no running writer, and nothing else.
TEST_F(ConfigFileTest, ToFileRemovesStaleTemporaryFilesOfItsOwnPatternOnly) {
  const fs::path path = dir / "zrk_config.json";
  // One minute past the age limit, so the files count as stale without depending on the exact
  // boundary. The clock has to be the file system's own, since last_write_time takes no other time
  // type.
  const auto old = fs::file_time_type::clock::now() - kStaleTemporaryAge - std::chrono::minutes(1);
  struct Leftover {
    std::string name;
    bool old;
    bool removed;
  };
  // The first two rows have the full pattern: the target's file name, a dot, 16 lowercase
  // hexadecimal digits and ".tmp". Each later row breaks a single condition, so a failing name
  // points directly at the rule concerned.
  const Leftover leftovers[] = {
      {"zrk_config.json.0123456789abcdef.tmp", true, true},
      {"zrk_config.json.fedcba9876543210.tmp", true, true},
      {"zrk_config.json.0123456789abcdef.tmp.keep", true, false},  // not the pattern
      {"zrk_config.json.00000000FFFFFFFF.tmp", true, false},       // not the writer's digits
      {"zrk_config.json.0123456789abcde.tmp", true, false},        // 15 digits
      {"other.json.0123456789abcdef.tmp", true, false},            // another file's
      {"zrk_config.json.aaaaaaaaaaaaaaaa.tmp", false, false},      // a writer still at work
  };
  for (const auto& leftover : leftovers) {
    writeFile(dir / leftover.name, "{");
    // `leftover.old` is the row's flag, while plain `old` is the time computed above. Files
    // without the flag keep the time of their creation a moment ago.
    if (leftover.old) fs::last_write_time(dir / leftover.name, old);
  }
  ASSERT_TRUE(defaultsWithModules().ToFile(path));
  for (const auto& leftover : leftovers) {
    // Checks both directions: a stale file that stays fails the test, and so does a foreign or
    // young one that disappears. The name is printed because the loop shares one line for all
    // rows.
    EXPECT_EQ(fs::exists(dir / leftover.name), !leftover.removed) << leftover.name;
  }
  // Cleaning up must not affect the write itself, so the result is still the golden file.
  EXPECT_EQ(readFile(path), readFile(fs::path(ZRK_TEST_DATA_DIR) / "default_config.json"));
}

// The writer does not create parent folders. Callers can tell this case by the error's kind and
// need not search its text.
TEST_F(ConfigFileTest, ToFileIntoAMissingFolderFails) {
  auto written = ShellConfiguration().ToFile(dir / "missing" / "zrk_config.json");
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::is(written.error(), base::Kind::NotExist));
}

TEST(ToJson, EscapesAndOmitsAsTheFileFormatRequires) {
  ShellConfiguration config;
  config.InstallPath = "C:\\Programme\\<ZRK> & \"Co\"\n";
  config.ProxyURL = "http://proxy:3128";
  config.DisableInternalHTTPS = true;
  // The empty Path makes the "Path" key disappear from the module, as the expected text shows.
  config.ServiceMetaInfos = {{"KTS", 1, "k", ""}};
  config.DevSettings = {{"ZRK_b", "2"}, {"ZRK_a", "\x01\xff"}};
  EXPECT_EQ(ToJson(config),
            "{\n"
            "\t\"AppInstallPath\": \"C:\\\\Programme\\\\\\u003cZRK\\u003e \\u0026 \\\"Co\\\"\\n\",\n"
            "\t\"IstTestsystem\": false,\n"
            "\t\"BackendTimeoutSeconds\": 600,\n"
            "\t\"LogLevel\": 1,\n"
            "\t\"LogDirectory\": \".\",\n"
            "\t\"FrontendPort\": 22220,\n"
            "\t\"FrontendTLSPort\": 22225,\n"
            "\t\"BackendPort\": 22230,\n"
            "\t\"DatabaseDirectory\": \"Database\",\n"
            "\t\"TelemetryEndDate\": \"\",\n"
            "\t\"ProxyURL\": \"http://proxy:3128\",\n"
            "\t\"DisableInternalHTTPS\": true,\n"
            "\t\"ServiceMetaInfos\": [\n"
            "\t\t{\n"
            "\t\t\t\"Name\": \"KTS\",\n"
            "\t\t\t\"Port\": 1,\n"
            "\t\t\t\"ExecutableName\": \"k\"\n"
            "\t\t}\n"
            "\t],\n"
            "\t\"DevSettings\": {\n"
            "\t\t\"ZRK_a\": \"\\u0001\\ufffd\",\n"
            "\t\t\"ZRK_b\": \"2\"\n"
            "\t}\n"
            "}");
}

TEST(ToJson, WritesAnEmptyModuleListAsBrackets) {
  const std::string text = ToJson(ShellConfiguration{});
  // The closing brace directly after the list also proves that nothing follows it when the
  // developer settings are empty.
  EXPECT_NE(text.find("\t\"ServiceMetaInfos\": []\n}"), std::string::npos) << text;
  EXPECT_EQ(text.find("DevSettings"), std::string::npos);
  EXPECT_EQ(text.find("ProxyURL"), std::string::npos);
}

// One row of the validation table. `change` is applied to a fresh default record, and an empty
// `error` means that the record must pass.
struct ValueCase {
  std::string name;
  std::function<void(ShellConfiguration&)> change;
  std::string error;
};

TEST(ValidateConfigValues, GivesTheFirstFailingRuleItsMessage) {
  // Rows with two faults pin the order of the rules. With BackendPort and FrontendPort both 0 the
  // message names BackendPort; with FrontendPort and FrontendTLSPort both 0 it names FrontendPort.
  // Modules are taken in list order, so DRX is reported before WOT. Reordering the checks changes
  // what users see and fails here.
  const std::vector<ValueCase> cases = {
      {"defaults", [](ShellConfiguration&) {}, ""},
      {"log level 3", [](ShellConfiguration& c) { c.LogLevel = 3; }, "ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen"},
      {"log level -1", [](ShellConfiguration& c) { c.LogLevel = -1; }, "ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen"},
      {"log level 2", [](ShellConfiguration& c) { c.LogLevel = 2; }, ""},
      {"backend port", [](ShellConfiguration& c) { c.BackendPort = 0; c.FrontendPort = 0; },
       "ungüliger Wert für BackendPort: muss zwischen 1 und 65535 liegen"},
      {"frontend port", [](ShellConfiguration& c) { c.FrontendPort = 0; c.FrontendTLSPort = 0; },
       "ungüliger Wert für FrontendPort: muss zwischen 1 und 65535 liegen"},
      {"tls port", [](ShellConfiguration& c) { c.FrontendTLSPort = 0; },
       "ungüliger Wert für FrontendTLSPort: muss zwischen 1 und 65535 liegen"},
      {"first module with port 0",
       [](ShellConfiguration& c) { c.ServiceMetaInfos = {{"KTS", 1, "", ""}, {"DRX", 0, "", ""}, {"WOT", 0, "", ""}}; },
       "ungüliger Wert für DRX-Port: muss zwischen 1 und 65535 liegen"},
      {"ports before telemetry date",
       [](ShellConfiguration& c) { c.FrontendTLSPort = 0; c.TelemetryEndDate = "x"; },
       "ungüliger Wert für FrontendTLSPort: muss zwischen 1 und 65535 liegen"},
      {"telemetry date", [](ShellConfiguration& c) { c.TelemetryEndDate = "2026-13-01T00:00:00"; },
       "ungüliger Wert für TelementyEnddate: parsing time \"2026-13-01T00:00:00\": month out of range"},
      {"valid telemetry date", [](ShellConfiguration& c) { c.TelemetryEndDate = "2026-09-10T07:39:18"; }, ""},
      {"developer settings are not checked here", [](ShellConfiguration& c) { c.DevSettings = {{"ZRK_SkipUpdate", "x"}}; }, ""},
  };
  for (const auto& c : cases) {
    ShellConfiguration config;
    c.change(config);
    auto valid = config.ValidateConfigValues();
    // A success is mapped to the empty text, so one comparison serves passing and failing rows;
    // error() is only asked for when there is one.
    EXPECT_EQ(valid ? "" : valid.error().text(), c.error) << c.name;
  }
}

TEST(ValidateConfig, WrapsTheFirstError) {
  ShellConfiguration config;
  config.LogLevel = 5;
  // Both faults are present at first, and the log level is reported because the value rules run
  // before the developer settings. Only after the level is corrected does the second message
  // appear, with the same prefix.
  config.DevSettings = {{"ZRK_SkipUpdate", "x"}};
  EXPECT_EQ(config.ValidateConfig().error().text(),
            "ungültige Konfigurationsdatei: ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen");
  config.LogLevel = 1;
  EXPECT_EQ(config.ValidateConfig().error().text(),
            "ungültige Konfigurationsdatei: ungüliger Wert für DevSetting 'ZRK_SkipUpdate': erwarte 'true' oder 'false'");
}

// One row of the reading table: the file's text and either the expected error or a check of the
// resulting record.
struct ReadCase {
  std::string name;
  std::string content;
  std::string error;  // empty: the read succeeds and `check` runs
  // Does nothing by default, so failing rows and rows that only need to succeed can leave it out.
  std::function<void(const ShellConfiguration&)> check = [](const ShellConfiguration&) {};
};

TEST_F(ConfigFileTest, ReadConfigFromFileDecodesValidatesAndCompletes) {
  // Two groups of errors: those starting with "ungültige Konfigurationsdatei" come from validating
  // a decoded record, those with "could not unmarshal JSON" from decoding. Columns count from 1:
  // in the invalid UTF-8 row the byte 0xFF is character 25, and in the truncated row column 24 is
  // one past the 23 characters present. The integer beyond 64 bits is parsed as a floating-point
  // number, hence 1e+20 in its message. Parser messages are compared word for word, so different
  // wording in nlohmann/json would fail these rows.
  const std::vector<ReadCase> cases = {
      {"log level 3", R"({"LogLevel": 3})",
       "ungültige Konfigurationsdatei: ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen"},
      {"log level -1", R"({"LogLevel": -1})",
       "ungültige Konfigurationsdatei: ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen"},
      {"timeout 0 becomes 600", R"({"BackendTimeoutSeconds": 0})", "",
       [](const ShellConfiguration& c) { EXPECT_EQ(c.BackendTimeoutSeconds, 600); }},
      {"negative timeout becomes 600", R"({"BackendTimeoutSeconds": -5})", "",
       [](const ShellConfiguration& c) { EXPECT_EQ(c.BackendTimeoutSeconds, 600); }},
      {"empty object keeps the defaults", "{}", "",
       [](const ShellConfiguration& c) { EXPECT_EQ(c, ShellConfiguration{}); }},
      {"keys without regard to case, unknown keys ignored",
       R"({"appinstallpath": )" + nlohmann::json(kAbsoluteFolder).dump() +
           R"(, "FRONTENDPORT": 1234, "Unbekannt": {"x": [1, 2]}, "istTestSystem": true})",
       "",
       [](const ShellConfiguration& c) {
         // The folder was put into the JSON through nlohmann's dump(), which adds the quotes and
         // doubles the backslash of the Windows form; plain concatenation would give an invalid
         // escape there.
         EXPECT_EQ(c.InstallPath, kAbsoluteFolder);
         EXPECT_EQ(c.FrontendPort, 1234);
         EXPECT_TRUE(c.IstTestsystem);
       }},
      {"later duplicate wins", R"({"LogLevel": 0, "loglevel": 2})", "",
       [](const ShellConfiguration& c) { EXPECT_EQ(c.LogLevel, 2); }},
      {"modules", R"({"ServiceMetaInfos": [{"name": "kts", "port": 1, "executablename": "e"}]})", "",
       [](const ShellConfiguration& c) { EXPECT_EQ(c.ServiceMetaInfos, (std::vector<ServiceMetaInfo>{{"kts", 1, "e", ""}})); }},
      {"null leaves defaults", R"({"LogDirectory": null, "ServiceMetaInfos": null})", "",
       [](const ShellConfiguration& c) { EXPECT_EQ(c, ShellConfiguration{}); }},
      {"empty telemetry date passes", R"({"TelemetryEndDate": ""})", ""},
      {"bad telemetry date", R"({"TelemetryEndDate": "2026-13-01T00:00:00"})",
       "ungültige Konfigurationsdatei: ungüliger Wert für TelementyEnddate: parsing time \"2026-13-01T00:00:00\": "
       "month out of range"},
      {"module with port 0", R"({"ServiceMetaInfos": [{"Name": "WOT"}]})",
       "ungültige Konfigurationsdatei: ungüliger Wert für WOT-Port: muss zwischen 1 und 65535 liegen"},
      {"bad developer setting", R"({"DevSettings": {"ZRK_Maintenance": "ja"}})",
       "ungültige Konfigurationsdatei: ungüliger Wert für DevSetting 'ZRK_Maintenance': erwarte 'true' oder 'false'"},
      // Hostile and malformed files.
      {"port above 65535", R"({"FrontendPort": 70000})",
       "could not unmarshal JSON: json: cannot unmarshal number 70000 into field ShellConfiguration.FrontendPort of type uint16"},
      {"negative port", R"({"BackendPort": -1})",
       "could not unmarshal JSON: json: cannot unmarshal number -1 into field ShellConfiguration.BackendPort of type uint16"},
      {"text for a number", R"({"LogLevel": "1"})",
       "could not unmarshal JSON: json: cannot unmarshal string into field ShellConfiguration.LogLevel of type int64"},
      {"fraction for a number", R"({"LogLevel": 1.5})",
       "could not unmarshal JSON: json: cannot unmarshal number 1.5 into field ShellConfiguration.LogLevel of type int64"},
      {"number beyond 64 bits", R"({"BackendTimeoutSeconds": 99999999999999999999})",
       "could not unmarshal JSON: json: cannot unmarshal number 1e+20 into field ShellConfiguration.BackendTimeoutSeconds of type int64"},
      {"number for a bool", R"({"IstTestsystem": 1})",
       "could not unmarshal JSON: json: cannot unmarshal number 1 into field ShellConfiguration.IstTestsystem of type bool"},
      {"object for a list", R"({"ServiceMetaInfos": {}})",
       "could not unmarshal JSON: json: cannot unmarshal object into field ShellConfiguration.ServiceMetaInfos of type []ServiceMetaInfo"},
      {"wrong type inside a module", R"({"ServiceMetaInfos": [{"Port": "x"}]})",
       "could not unmarshal JSON: json: cannot unmarshal string into field ServiceMetaInfo.Port of type uint16"},
      {"number as developer setting", R"({"DevSettings": {"ZRK_SkipUpdate": true}})",
       "could not unmarshal JSON: json: cannot unmarshal bool into field ShellConfiguration.DevSettings[ZRK_SkipUpdate] of type string"},
      {"array at the top", "[1, 2]",
       "could not unmarshal JSON: json: cannot unmarshal array into value of type ShellConfiguration"},
      {"truncated", R"({"LogLevel": 1, "Fronte)",
       "could not unmarshal JSON: [json.exception.parse_error.101] parse error at line 1, column 24: syntax error while "
       "parsing object key - invalid string: missing closing quote; last read: '\"Fronte'; expected string literal"},
      {"empty file", "",
       "could not unmarshal JSON: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"invalid UTF-8", "{\"AppInstallPath\": \"C:\\\\\xff\xfe\"}",
       "could not unmarshal JSON: [json.exception.parse_error.101] parse error at line 1, column 25: syntax error while "
       "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"C:\\\\\xff'"},
      {"deep nesting", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "could not unmarshal JSON: JSON nesting deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    const fs::path path = write(c.content);
    ShellConfiguration config;
    // A leftover value that no case expects. The "{}" row compares with a default record, whose
    // InstallPath is empty, so it passes only if reading starts from the defaults and not from
    // what the caller passed in.
    config.InstallPath = "vorher";
    auto read = ReadConfigFromFile(path, config);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().text();
      c.check(config);
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().text(), c.error) << c.name;
      // Empty values differ from defaults: FrontendPort is 0 here, not 22220. A caller that
      // ignores the error therefore does not go on with a record that looks usable.
      EXPECT_EQ(config, EmptyShellConfiguration()) << c.name;
    }
  }
}

TEST_F(ConfigFileTest, HugeFileIsRefusedUnread) {
  // 5 MiB of text against a limit of 4194304 bytes, which is 4 MiB. The JSON is well formed, so
  // its size is the reason for the refusal.
  const fs::path path = write("{\"AppInstallPath\": \"" + std::string(5 * 1024 * 1024, 'a') + "\"}");
  ShellConfiguration config;
  auto read = ReadConfigFromFile(path, config);
  ASSERT_FALSE(read);
  // The message has no "could not unmarshal JSON" prefix, which shows that decoding was not
  // reached.
  EXPECT_EQ(read.error().text(), "read " + path.string() + ": file too large (more than 4194304 bytes)");
  EXPECT_EQ(config, EmptyShellConfiguration());
}

TEST_F(ConfigFileTest, MissingFileKeepsItsKind) {
  ShellConfiguration config;
  auto read = ReadConfigFromFile(dir / "fehlt.json", config);
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::is(read.error(), base::Kind::NotExist));
  // Only the beginning is compared, because the reason after the path is worded by the operating
  // system.
  EXPECT_TRUE(read.error().text().starts_with("open " + (dir / "fehlt.json").string() + ": ")) << read.error().text();
}

TEST_F(ConfigFileTest, UnreadableFileIsPermissionDenied) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits do not deny reading on Windows";
#endif
  const fs::path path = write("{}");
  // Removing the file's own permissions does not hinder the later clean-up, since on POSIX systems
  // deleting a file depends on the rights of its folder.
  fs::permissions(path, fs::perms::none);
  // Root, for example, can read a file whatever its mode bits say. Trying it with cat detects such
  // users in practice, and the test is skipped for them because the expected error could not
  // occur.
  if (zrk::testing::runCommand("cat " + zrk::testing::shellQuote(path.string()) + " >/dev/null 2>&1").exitCode == 0) {
    GTEST_SKIP() << "this user reads files without read permission";
  }
  ShellConfiguration config;
  auto read = ReadConfigFromFile(path, config);
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::is(read.error(), base::Kind::PermissionDenied));
}

// The three settings cover the possible sources: one only in the environment, one only in the file
// and one in both. ZRK_SkipUpdate is "true" in the environment and "false" in the file and ends as
// "false"; the other two are both kept.
TEST_F(ConfigFileTest, FileDeveloperSettingsWinOverTheEnvironment) {
  ASSERT_TRUE(platform::setEnv("ZRK_SkipUpdate", "true"));
  ASSERT_TRUE(platform::setEnv("ZRK_UseLocalIdp", "true"));
  const fs::path path = write(R"({"DevSettings": {"ZRK_SkipUpdate": "false", "ZRK_Maintenance": "true"}})");
  ShellConfiguration config;
  ASSERT_TRUE(ReadConfigFromFile(path, config));
  EXPECT_EQ(config.DevSettings, (behavior::DevSettings{
                                    {"ZRK_Maintenance", "true"}, {"ZRK_SkipUpdate", "false"}, {"ZRK_UseLocalIdp", "true"}}));
}

TEST(AddDefaultServiceMetaInfos, AppendsMissingModulesOnly) {
  ShellConfiguration config;
  AddDefaultServiceMetaInfos(config);
  // The ports are BackendPort 22230 plus 10, 20, 30 and 40 in this fixed order.
  EXPECT_EQ(config.ServiceMetaInfos, (std::vector<ServiceMetaInfo>{
                                         {"KTS", 22240, "QuenzRZ.ZRK.KTS.Service", "KTS"},
                                         {"DRX", 22250, "QuenzRZ.ZRK.DRX.Service", "DRX"},
                                         {"WOT", 22260, "QuenzRZ.ZRK.WOT.Service", "WOT"},
                                         {"GUI", 22270, "QuenzRZ.ZRK.GUI.Service", "GUI"},
                                     }));
  // A second call finds the four names and adds nothing, so callers may repeat it.
  AddDefaultServiceMetaInfos(config);
  EXPECT_EQ(config.ServiceMetaInfos.size(), 4u);

  ShellConfiguration custom;
  // Close to the upper limit so that the sums wrap: for DRX, 65530 + 20 = 65550, and less 65536
  // that is 14.
  custom.BackendPort = 65530;
  custom.ServiceMetaInfos = {{"kts", 1, "eigen", ""}};
  AddDefaultServiceMetaInfos(custom);
  // The lowercase "kts" counts as KTS and stays untouched, with its own port and executable. The
  // distance belongs to the module and not to its place among the added ones: DRX is the first one
  // appended here and still gets +20.
  EXPECT_EQ(custom.ServiceMetaInfos, (std::vector<ServiceMetaInfo>{
                                         {"kts", 1, "eigen", ""},
                                         {"DRX", 14, "QuenzRZ.ZRK.DRX.Service", "DRX"},  // 16-bit sum
                                         {"WOT", 24, "QuenzRZ.ZRK.WOT.Service", "WOT"},
                                         {"GUI", 34, "QuenzRZ.ZRK.GUI.Service", "GUI"},
                                     }));
}

TEST_F(ConfigFileTest, FileWithoutModulesGetsTheDefaultsAdded) {
  ShellConfiguration config;
  ASSERT_TRUE(ReadConfigFromFile(write(R"({"BackendPort": 30000})"), config));
  // Reading does not add modules. A caller that needs them must call AddDefaultServiceMetaInfos
  // after the read, when BackendPort already has the file's value.
  EXPECT_TRUE(config.ServiceMetaInfos.empty());
  AddDefaultServiceMetaInfos(config);
  ASSERT_EQ(config.ServiceMetaInfos.size(), 4u);
  // Index 3 is GUI, so 30000 + 40; the sum uses the port from the file and not the default.
  EXPECT_EQ(config.ServiceMetaInfos[3].Port, 30040);
}

// Gives each field a value other than its default, so that a field lost in writing or reading
// shows up as a difference. The values also have to pass validation, because the record is read
// back through ReadConfigFromFile.
ShellConfiguration everyFieldSet() {
  ShellConfiguration config;
  // The folder rule refuses "<" and ">", which the writer escapes; "&" stays.
  config.InstallPath = std::string(kAbsoluteFolder) + " QUENZ & Ä";
  config.IstTestsystem = true;
  config.BackendTimeoutSeconds = 42;
  config.LogLevel = 2;
  config.LogDirectory = "logs";
  config.FrontendPort = 1;
  config.FrontendTLSPort = 2;
  // The largest valid port, which checks the upper end of the range in both readers.
  config.BackendPort = 65535;
  config.DatabaseDirectory = "DB";
  config.TelemetryEndDate = "2027-01-31T23:59:59";
  config.ProxyURL = "http://proxy.test:3128";
  config.DisableInternalHTTPS = true;
  // The second module has no Path. Its key is left out of the file and must come back as an empty
  // text.
  config.ServiceMetaInfos = {{"KTS", 10, "QuenzRZ.ZRK.KTS.Service", "KTS"}, {"X", 11, "x", ""}};
  // Quotation marks and a line break in a value test that escaping and decoding cancel each other
  // out.
  config.DevSettings = {{"ZRK_SkipUpdate", "true"}, {"ZRK_Eigen", "\"wert\"\n"}};
  return config;
}

// The installer and the service have separate record types for the same file. The test follows one
// record from the installer's writer through both readers, then through the service's writer and
// back, so a key that only one side knows breaks it.
TEST_F(ConfigFileTest, BothViewsReadWhatTheInstallerWrites) {
  const ShellConfiguration original = everyFieldSet();
  const fs::path path = dir / "zrk_config.json";
  ASSERT_TRUE(original.ToFile(path));

  ShellConfiguration installer;
  ASSERT_TRUE(ReadConfigFromFile(path, installer));
  EXPECT_EQ(installer, original);

  auto service = shell::ShellConfiguration::FromFile(path);
  ASSERT_TRUE(service) << service.error().text();
  const shell::ShellRecord record = (*service)->Record();
  // Designated initializers have to follow the declaration order of ShellRecord, which is not the
  // order of the installer's record.
  EXPECT_EQ(record, (shell::ShellRecord{
                        .InstallPath = original.InstallPath,
                        .FrontendPort = 1,
                        .FrontendTLSPort = 2,
                        .BackendPort = 65535,
                        .BackendTimeoutSeconds = 42,
                        .LogLevel = 2,
                        .LogDirectory = "logs",
                        .DatabaseDirectory = "DB",
                        .ServiceMetaInfos = original.ServiceMetaInfos,
                        .IstTestsystem = true,
                        .TelemetryEndDate = original.TelemetryEndDate,
                        .ProxyURL = original.ProxyURL,
                        .DisableInternalHTTPS = true,
                        .DevSettings = original.DevSettings,
                    }));

  // The service rewrites the file in its own key order; the installer reads the same record.
  ASSERT_TRUE((*service)->ToFile());
  // Starts from a new record, so equality with the original can come only from the file the
  // service wrote.
  ShellConfiguration again;
  ASSERT_TRUE(ReadConfigFromFile(path, again));
  EXPECT_EQ(again, original);
}

TEST(GetParsedTelemetryEndDate, ParsesLocalTime) {
  ShellConfiguration config;
  config.TelemetryEndDate = "2026-09-10T07:39:18";
  auto first = config.GetParsedTelemetryEndDate();
  config.TelemetryEndDate = "2026-09-10T07:39:19";
  auto second = config.GetParsedTelemetryEndDate();
  ASSERT_TRUE(first && second);
  // The point in time itself depends on the machine's time zone. The distance between two texts
  // one second apart does not, so the test gives the same result everywhere.
  EXPECT_EQ(*second - *first, std::chrono::seconds(1));
  config.TelemetryEndDate = "";
  // An empty date passes validation but cannot be parsed, so callers have to treat "no date"
  // separately before they ask for the time.
  EXPECT_FALSE(config.GetParsedTelemetryEndDate());
}

TEST(SchemaJson, DescribesTheRecord) {
  const std::string text = SchemaJson();
  // The schema is a single line, unlike the configuration, which is indented with tabs.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)"
                               R"("$ref":"#/$defs/ShellConfiguration","$defs":{"ShellConfiguration":{"properties":)"
                               R"({"AppInstallPath":{"type":"string","description":"Der Installationspfad des ZRKs"},)"))
      << text;
  // ordered_json keeps the keys as they appear in the text; the plain json type sorts them, and
  // the check of the property order would then mean nothing.
  const auto schema = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(schema["$ref"], "#/$defs/ShellConfiguration");
  // Asks with contains() because operator[] on a constant JSON object requires the key to exist.
  EXPECT_FALSE(schema.contains("$id"));
  const auto& shell = schema["$defs"]["ShellConfiguration"];
  std::vector<std::string> keys;
  for (const auto& [key, _] : shell["properties"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"AppInstallPath", "IstTestsystem", "BackendTimeoutSeconds", "LogLevel",
                                            "LogDirectory", "FrontendPort", "FrontendTLSPort", "BackendPort",
                                            "DatabaseDirectory", "TelemetryEndDate", "ProxyURL",
                                            "DisableInternalHTTPS", "ServiceMetaInfos", "DevSettings"}));
  // Eleven of the fourteen keys. ProxyURL, DisableInternalHTTPS and DevSettings are missing
  // because the writer omits them when empty, and a file without them must still be valid.
  EXPECT_EQ(shell["required"], nlohmann::ordered_json({"AppInstallPath", "IstTestsystem", "BackendTimeoutSeconds",
                                                       "LogLevel", "LogDirectory", "FrontendPort", "FrontendTLSPort",
                                                       "BackendPort", "DatabaseDirectory", "TelemetryEndDate",
                                                       "ServiceMetaInfos"}));
  // Stricter than the reader, which ignores unknown keys: a file can load without error and still
  // be rejected by the schema.
  EXPECT_EQ(shell["additionalProperties"], false);
  // The bounds 0 and 2 repeat the rule of ValidateConfigValues, so both have to be changed
  // together.
  EXPECT_EQ(shell["properties"]["LogLevel"],
            nlohmann::ordered_json::parse(R"({"type":"integer","multipleOf":1,"maximum":2,"minimum":0,)"
                                          R"("description":"Das Ausgabelevel des Loggings"})"));
  EXPECT_EQ(shell["properties"]["BackendTimeoutSeconds"].contains("maximum"), false);
  EXPECT_EQ(shell["properties"]["ServiceMetaInfos"]["items"]["$ref"], "#/$defs/ServiceMetaInfo");
  EXPECT_EQ(shell["properties"]["DevSettings"]["additionalProperties"]["type"], "string");
  EXPECT_EQ(shell["properties"]["TelemetryEndDate"]["description"],
            "Der Endzeitpunkt für das Übertragen von Telemetriedaten");
  const auto& module = schema["$defs"]["ServiceMetaInfo"];
  // Path is not required, matching the writer, which drops it when empty.
  EXPECT_EQ(module["required"], nlohmann::ordered_json({"Name", "Port", "ExecutableName"}));
  EXPECT_EQ(module["properties"]["Name"]["examples"], nlohmann::ordered_json({"KTS", "WOT", "DRX"}));
  EXPECT_EQ(module["properties"]["Port"]["maximum"], 65535);
}

// The schema and configuration files checked by ajv, a validator for draft 2020-12.
class SchemaValidatorTest : public zrk::testing::TempDirTest {
 protected:
  // A missing node only skips the tests, whereas node without ajv fails them with a hint on how to
  // install it. In both cases the test body does not run, so it can count on the schema file being
  // there.
  void SetUp() override {
    if (zrk::testing::runCommand("command -v node >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "node is missing";
    ASSERT_TRUE(fs::exists(zrk::testing::kNodeModules / "ajv" / "dist" / "2020.js"))
        << "ajv is missing: run scripts/install-deps.sh --tests";
    ASSERT_TRUE(ShellConfiguration().SchemaToFile(dir / "zrk_config.schema.json"));
  }
  // The validator's report for the documents.
  std::string validate(const std::vector<std::pair<std::string, std::string>>& documents) {
    std::vector<fs::path> files;
    for (const auto& [name, content] : documents) {
      writeFile(dir / name, content);
      files.push_back(dir / name);
    }
    // The schema name must be the one SetUp wrote. The files are passed on in the order of
    // `documents`, and the expected report lists them in that order.
    return zrk::testing::validateAgainstSchema("2020-12", dir / "zrk_config.schema.json", files);
  }
};

// Tests the schema from both sides: what the writer produces must pass, and each hand-written
// document must fail for the reason its name gives.
TEST_F(SchemaValidatorTest, AcceptsWrittenConfigurationsAndRejectsFaultyOnes) {
  ASSERT_TRUE(defaultsWithModules().ToFile(dir / "defaults.json"));
  ASSERT_TRUE(everyFieldSet().ToFile(dir / "full.json"));
  // The two written files are read before validate() stores them again under the same names, so
  // their content stays the same. Each faulty document starts from a complete record and departs
  // from it in one place, so the report names no unrelated errors.
  const std::string report = validate({
      {"defaults.json", readFile(dir / "defaults.json")},
      {"full.json", readFile(dir / "full.json")},
      {"loglevel.json", R"({"AppInstallPath":"","IstTestsystem":false,"BackendTimeoutSeconds":600,"LogLevel":3,)"
                        R"("LogDirectory":".","FrontendPort":22220,"FrontendTLSPort":22225,"BackendPort":22230,)"
                        R"("DatabaseDirectory":"Database","TelemetryEndDate":"","ServiceMetaInfos":[]})"},
      {"unknown.json", R"({"AppInstallPath":"","IstTestsystem":false,"BackendTimeoutSeconds":600,"LogLevel":1,)"
                       R"("LogDirectory":".","FrontendPort":22220,"FrontendTLSPort":22225,"BackendPort":22230,)"
                       R"("DatabaseDirectory":"Database","TelemetryEndDate":"","ServiceMetaInfos":[],"Extra":1})"},
      {"missing.json", R"({"AppInstallPath":"","IstTestsystem":false,"BackendTimeoutSeconds":600,"LogLevel":1,)"
                       R"("LogDirectory":".","FrontendPort":22220,"FrontendTLSPort":22225,"BackendPort":22230,)"
                       R"("DatabaseDirectory":"Database","ServiceMetaInfos":[]})"},
      {"module.json", R"({"AppInstallPath":"","IstTestsystem":false,"BackendTimeoutSeconds":600,"LogLevel":1,)"
                      R"("LogDirectory":".","FrontendPort":22220,"FrontendTLSPort":22225,"BackendPort":22230,)"
                      R"("DatabaseDirectory":"Database","TelemetryEndDate":"","ServiceMetaInfos":[{"Name":"KTS","Port":70000}]})"},
  });
  // The module row lists two errors for one document, the missing ExecutableName and port 70000,
  // so the report does not stop at the first. A lone "/" stands for the top of the document, as
  // with the unknown and the missing key.
  EXPECT_EQ(report,
            "schema: ok\n"
            "defaults.json: valid\n"
            "full.json: valid\n"
            "loglevel.json: invalid /LogLevel must be <= 2\n"
            "unknown.json: invalid / must NOT have additional properties\n"
            "missing.json: invalid / must have required property 'TelemetryEndDate'\n"
            "module.json: invalid /ServiceMetaInfos/0 must have required property 'ExecutableName'; "
            "/ServiceMetaInfos/0/Port must be <= 65535\n");
}

}  // namespace
}  // namespace zrk::config
