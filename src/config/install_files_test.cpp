#include <algorithm>

#include <gtest/gtest.h>

#include "config/shell_configuration.h"
#include "global/folders.h"
#include "global/utf8_path.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace zrk::config {
namespace {

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

struct MoveCase {
  std::string name;
  std::vector<std::string> files;
  std::vector<std::string> keep;
  std::vector<std::string> staying;  // besides ".old"
  std::vector<std::string> moved;    // empty: no ".old" folder
};

class MoveOldFilesTest : public zrk::testing::TempDirTest {};

TEST_F(MoveOldFilesTest, MovesXmlAndForeignLogFilesAside) {
  const std::vector<MoveCase> cases = {
      {"only the kept log", {"zrk_installer.log"}, {"zrk_installer.log"}, {"zrk_installer.log"}, {}},
      {"nothing", {}, {"zrk_installer.log"}, {}, {}},
      {"rotated logs and xml",
       {"zrk_installer.log", "zrk.log", "zrk.log.1", "a.xml", "zrk_config.json", "notes.txt"},
       {"zrk_installer.log"},
       {"notes.txt", "zrk_config.json", "zrk_installer.log"},
       {"a.xml", "zrk.log", "zrk.log.1"}},
      {"kept names compare without case", {"ZRK_Installer.log", "other.log"}, {"zrk_installer.log"},
       {"ZRK_Installer.log"}, {"other.log"}},
      {"upper-case extensions do not match", {"A.XML", "B.LOG"}, {}, {"A.XML", "B.LOG"}, {}},
      {"two kept names outnumber one match", {"zrk.log"}, {"a", "b"}, {"zrk.log"}, {}},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name;
    fs::create_directory(folder);
    for (const auto& file : c.files) writeFile(folder / file, file);
    ASSERT_TRUE(MoveOldFiles(folder, c.keep)) << c.name;
    auto staying = c.staying;
    if (!c.moved.empty()) staying.push_back(".old");
    std::ranges::sort(staying);
    EXPECT_EQ(namesIn(folder), staying) << c.name;
    EXPECT_EQ(namesIn(folder / ".old"), c.moved) << c.name;
  }
}

TEST_F(MoveOldFilesTest, ReplacesFilesOfTheSameNameInOld) {
  fs::create_directory(dir / ".old");
  writeFile(dir / ".old" / "zrk.log", "alt");
  writeFile(dir / "zrk.log", "neu");
  ASSERT_TRUE(MoveOldFiles(dir.path(), {"zrk_installer.log"}));
  // One match against one kept name: nothing happens yet.
  EXPECT_EQ(readFile(dir / "zrk.log"), "neu");
  writeFile(dir / "b.xml", "x");
  ASSERT_TRUE(MoveOldFiles(dir.path(), {"zrk_installer.log"}));
  EXPECT_EQ(readFile(dir / ".old" / "zrk.log"), "neu");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{".old"});
}

TEST_F(MoveOldFilesTest, MissingFolderHasNothingToMove) {
  EXPECT_TRUE(MoveOldFiles(dir / "fehlt", {"zrk_installer.log"}));
  EXPECT_FALSE(fs::exists(dir / "fehlt"));
}

class RemoveAllFilesFromDirTest : public zrk::testing::TempDirTest {};

TEST_F(RemoveAllFilesFromDirTest, EmptiesTheFolderWithSubtrees) {
  writeFile(dir / "a.txt", "a");
  fs::create_directories(dir / "sub" / "deeper");
  writeFile(dir / "sub" / "deeper" / "b.txt", "b");
  ASSERT_TRUE(RemoveAllFilesFromDir(dir.path()));
  EXPECT_TRUE(fs::exists(dir.path()));
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST_F(RemoveAllFilesFromDirTest, MissingFolderIsSuccess) { EXPECT_TRUE(RemoveAllFilesFromDir(dir / "fehlt")); }

TEST_F(RemoveAllFilesFromDirTest, AFileIsNotAFolder) {
  writeFile(dir / "datei", "x");
  EXPECT_FALSE(RemoveAllFilesFromDir(dir / "datei"));
}

class SetupInstallPathTest : public zrk::testing::TempDirTest {};

TEST_F(SetupInstallPathTest, CreatesMissingFoldersWith0755) {
  const fs::path path = dir / "a" / "b" / "c";
  auto made = SetupInstallPath(path);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made, path);
  EXPECT_TRUE(fs::is_directory(path));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir / "a").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
#endif
}

TEST_F(SetupInstallPathTest, ExistingFolderPassesWhateverItsAttributes) {
  fs::create_directory(dir / "eng");
  fs::permissions(dir / "eng", static_cast<fs::perms>(0500));
  auto made = SetupInstallPath(dir / "eng");
  fs::permissions(dir / "eng", static_cast<fs::perms>(0755));
  EXPECT_TRUE(made);
}

TEST_F(SetupInstallPathTest, AFileInTheWayFails) {
  writeFile(dir / "datei", "x");
  auto made = SetupInstallPath(dir / "datei" / "sub");
  EXPECT_FALSE(made);
}

// Sets "programfiles(x86)" and "ProgramFiles" for one test.
class LegacyInstallPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedX86_ = platform::getEnv("programfiles(x86)");
    savedProgramFiles_ = platform::getEnv("ProgramFiles");
    ASSERT_TRUE(platform::setEnv("programfiles(x86)", "/pf86"));
    ASSERT_TRUE(platform::setEnv("ProgramFiles", "/pf"));
  }
  void TearDown() override {
    restore("programfiles(x86)", savedX86_);
    restore("ProgramFiles", savedProgramFiles_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      (void)platform::setEnv(name, *value);
    } else {
      (void)platform::unsetEnv(name);
    }
  }
  std::optional<std::string> savedX86_;
  std::optional<std::string> savedProgramFiles_;
};

TEST_F(LegacyInstallPathTest, ReplacesOnlyPathsBelowTheLegacyFolder) {
  const std::string current = global::utf8Of(global::DefaultZRKInstallDirectory());
  const std::string legacy = global::utf8Of(fs::path("/pf86") / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana");
  const std::string otherCase = global::utf8Of(fs::path("/pf86") / "quenz rechenzentrum ag" / "QUENZ-Veltrana");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {legacy, current},
      {global::utf8Of(fs::path(legacy) / "sub"), current},
      {legacy + "X", current},  // a plain prefix of the text
      {otherCase, otherCase},
      {"/elsewhere/QUENZ-Veltrana", "/elsewhere/QUENZ-Veltrana"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    ShellConfiguration config;
    config.InstallPath = path;
    CorrectLegacyDefaultInstallPath(config);
    EXPECT_EQ(config.InstallPath, expected) << path;
  }
}

TEST(IsFlagUsed, AnswersForGivenOptionsOnly) {
  const GivenOptions given{"installPath", "silent"};
  EXPECT_TRUE(IsFlagUsed(given, "installPath"));
  EXPECT_TRUE(IsFlagUsed(given, "silent"));
  EXPECT_FALSE(IsFlagUsed(given, "port"));
  EXPECT_FALSE(IsFlagUsed({}, "installPath"));
}

}  // namespace
}  // namespace zrk::config
