/*
 * Checks that the configuration and installation folders follow the environment variables, and
 * fall back to the system's own folders when those are unset or empty. The tests overwrite
 * ProgramData and ProgramFiles for the whole process, so a test that changes either one has to run
 * in the fixture, which saves both beforehand.
 */
#include "global/folders.h"

#include <gtest/gtest.h>

#include <optional>

#include "global/utf8_path.h"
#include "platform/environment.h"
#include "platform/system_folders.h"

namespace zrk::global {
namespace {

// Restores both variables after each test.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedData_ = platform::getEnv("ProgramData");
    savedFiles_ = platform::getEnv("ProgramFiles");
  }
  void TearDown() override {
    restore("ProgramData", savedData_);
    restore("ProgramFiles", savedFiles_);
  }
  // An empty optional removes the variable, while an optional holding "" sets it to empty text;
  // the table below needs both. ASSERT_TRUE requires a void function and ends just this helper,
  // not the calling test.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ASSERT_TRUE(platform::setEnv(name, *value));
    } else {
      ASSERT_TRUE(platform::unsetEnv(name));
    }
  }

 private:
  static void restore(const char* name, const std::optional<std::string>& value) { set(name, value); }
  std::optional<std::string> savedData_, savedFiles_;
};

TEST_F(FoldersTest, JoinTheVariableWithMakerAndSuiteFolders) {
  struct Case {
    std::optional<std::string> value;
    std::filesystem::path expectedBase;  // empty: the system's folder of that role
  };
  const Case cases[] = {
      {"/srv/daten", "/srv/daten"},
      {"/srv/Programmdatenüber", pathOfUtf8("/srv/Programmdatenüber")},  // UTF-8 kept intact
      {"relative/base", "relative/base"},
      {std::nullopt, {}},
      {"", {}},  // an empty variable counts as missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    set("ProgramData", c.value);
    set("ProgramFiles", c.value);
    // The fallback is asked of the platform, not spelled out, so the rows without a base hold on
    // Windows and on the host.
    auto dataBase = c.expectedBase.empty() ? platform::programDataFolder() : c.expectedBase;
    auto filesBase = c.expectedBase.empty() ? platform::programFilesFolder() : c.expectedBase;
    EXPECT_EQ(dataBase / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana", DefaultZRKConfigDirectory());
    EXPECT_EQ(filesBase / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana", DefaultZRKInstallDirectory());
  }
}

// Two different values show that neither folder reads the other's variable; the table above sets
// both alike and cannot tell.
TEST_F(FoldersTest, VariablesAreIndependent) {
  set("ProgramData", "/daten");
  set("ProgramFiles", "/programme");
  EXPECT_EQ(std::filesystem::path("/daten/QUENZ Rechenzentrum AG/QUENZ-Veltrana"), DefaultZRKConfigDirectory());
  EXPECT_EQ(std::filesystem::path("/programme/QUENZ Rechenzentrum AG/QUENZ-Veltrana"), DefaultZRKInstallDirectory());
}

TEST(SystemFolders, HostFallbacksAreTheFilesystemHierarchyHomes) {
  // The literal paths below hold just where "/" is the preferred separator.
  if (std::filesystem::path::preferred_separator != '/') GTEST_SKIP() << "host stand-in only";
  EXPECT_EQ(std::filesystem::path("/var/lib"), platform::programDataFolder());
  EXPECT_EQ(std::filesystem::path("/opt"), platform::programFilesFolder());
}

}  // namespace
}  // namespace zrk::global
