#include "installer/installation_folder.h"

#include <gtest/gtest.h>

#include "global/utf8_path.h"
#include "installer/test_installation.h"

namespace zrk::installer {
namespace {

using zrk::testing::writeFile;
namespace fs = std::filesystem;

class InstallationFolderTest : public testing::InstallationTest {
 protected:
  std::string check(const fs::path& folder, const fs::path& recorded = {}) {
    auto result = checkFolderHoldsOnlyTheSuite(folder, recorded);
    return result ? "ok" : result.error().text();
  }
};

TEST_F(InstallationFolderTest, OnlyFoldersOfTheSuiteOrEmptyOnesMayBeEmptied) {
  writeFile(dir / "shell" / "zrk.exe", "");
  writeFile(dir / "shell" / "notes.txt", "");
  writeFile(dir / "integrity" / "integrity.json", "{}");
  fs::create_directories(dir / "empty");
  writeFile(dir / "practice" / "patients.db", "data");
  writeFile(dir / "practice" / "zrk.exe.txt", "");
  const std::string practice = global::utf8Of(dir / "practice");
  EXPECT_EQ(check(dir / "missing"), "ok");
  EXPECT_EQ(check(dir / "empty"), "ok");
  EXPECT_EQ(check(dir / "shell"), "ok");
  EXPECT_EQ(check(dir / "integrity"), "ok");
  EXPECT_EQ(check(dir / "practice"), "'" + practice + "' ist nicht leer und enthält keine ZRK-Installation");
  // The folder that the earlier configuration names, however it is spelled.
  EXPECT_EQ(check(dir / "practice", dir / "shell" / ".." / "practice"), "ok");
  EXPECT_EQ(check(dir / "practice", dir / "shell"), "'" + practice + "' ist nicht leer und enthält keine ZRK-Installation");
  EXPECT_EQ(check(""), "es ist kein Ordner angegeben");
  EXPECT_TRUE(base::is(checkFolderHoldsOnlyTheSuite(dir / "practice").error(), base::Kind::PermissionDenied));
}

TEST_F(InstallationFolderTest, RootsAndSystemFoldersAreNeverEmptied) {
  // The program folders of this test's machine hold an installation of the suite, which does
  // not make them the suite's.
  writeFile(programFiles / "zrk.exe", "");
  writeFile(programData / "integrity.json", "");
  fs::create_directories(installDir);
  const fs::path root = fs::absolute(dir.path()).root_path();
  for (const fs::path& folder : {root, programFiles, programData, programFiles / ".", programFiles.parent_path()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_TRUE(isSystemFolder(folder));
    auto result = checkFolderHoldsOnlyTheSuite(folder, folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "'" + global::utf8Of(folder) + "' ist ein Laufwerks- oder Systemordner");
  }
  // Below them is where the suite goes.
  EXPECT_FALSE(isSystemFolder(installDir));
  EXPECT_EQ(check(installDir), "ok");
}

TEST_F(InstallationFolderTest, TheUsersProfileIsASystemFolder) {
  const fs::path home = dir / "home" / "praxis";
  fs::create_directories(home / "Dokumente");
  environment.set("HOME", home);
  environment.set("USERPROFILE", home);
  EXPECT_TRUE(isSystemFolder(home));
  EXPECT_TRUE(isSystemFolder(home.parent_path()));
  EXPECT_FALSE(isSystemFolder(home / "Dokumente"));
  EXPECT_FALSE(isSystemFolder(dir / "missing"));
}

TEST_F(InstallationFolderTest, ALinkToASystemFolderIsOne) {
  std::error_code ec;
  fs::create_directory_symlink(programFiles, dir / "link", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  EXPECT_TRUE(isSystemFolder(dir / "link"));
}

}  // namespace
}  // namespace zrk::installer
