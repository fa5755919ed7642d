// Runs the built installer's extract mode on the demo suite its default build embeds.

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/test_streams.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using zrk::testing::kDevPub;
using zrk::testing::kInstaller;

// Lists the direct children of `folder`, a directory marked with a trailing slash, so "DRX/" and a
// plain file "DRX" compare as different. The set makes the result independent of the order in
// which the file system returns entries.
std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    out.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  return out;
}

// Skips without tar and minisign, because the first test checks the extracted archives with these
// tools instead of the installer's own code.
class ExtractTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    ZRK_NEEDS_TOOL("tar");
    if (runCommand("minisign -v").exitCode != 0) GTEST_SKIP() << "minisign is missing on this machine";
  }

  // Runs the installer from the test folder with standard error merged into the output, so
  // messages of either stream can be searched. `more` goes into the shell command unquoted and may
  // hold several options; `folder` is quoted. Without -test the extract mode is refused.
  zrk::testing::CommandResult extract(const fs::path& folder, const std::string& more = "") {
    return runCommand("cd " + shellQuote(dir.path().string()) + " && " + shellQuote(kInstaller.string()) +
                      " -silent -test " + more + " -extract=" + shellQuote(folder.string()) + " 2>&1");
  }
};

TEST_F(ExtractTest, ExtractsTheEmbeddedSuiteWithConfigurationAndUpdateFolder) {
  // Neither "new" nor "extraction" exists yet, so the installer has to create both levels.
  const auto out = dir / "new" / "extraction";
  auto result = extract(out, "-env=ZRK_LogLevel=2");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("Das ZRK wurde erfolgreich extrahiert"), std::string::npos) << result.output;

  // The whole set is compared, so a leftover such as an archive beside the unpacked folders fails
  // the test just as a missing entry does.
  EXPECT_EQ(names(out), (std::set<std::string>{"zrk.exe", "DRX/", "Database/", "WOT/", "GUI/", "KTS/", "index.json",
                                               "index.json.minisig", "integrity.json", "integrity.json.minisig",
                                               "zrk_config.json", "Update/"}));
  // Six archives and two JSON files, each with its signature: 16 entries.
  EXPECT_EQ(names(out / "Update"),
            (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "Database.tar", "Database.tar.minisig", "WOT.tar",
                                   "WOT.tar.minisig", "GUI.tar", "GUI.tar.minisig", "zrk.exe.tar",
                                   "zrk.exe.tar.minisig", "KTS.tar", "KTS.tar.minisig", "index.json",
                                   "index.json.minisig", "integrity.json", "integrity.json.minisig"}));
  for (std::string module : {"DRX", "WOT", "KTS", "GUI"}) {
    EXPECT_TRUE(fs::is_regular_file(out / module / ("QuenzRZ.ZRK." + module + ".Service.exe"))) << module;
  }

  // The packed members for the updater are the signed originals: minisign itself accepts them.
  const auto pub = kDevPub;
  // Given only -m, minisign reads the signature from the same path with ".minisig" appended, here
  // GUI.tar.minisig.
  auto verified = runCommand("minisign -q -V -p " + shellQuote(pub.string()) + " -m " +
                             shellQuote((out / "Update" / "GUI.tar").string()) + " 2>&1");
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  // Unpacking the packed archive with GNU tar gives the files the installer wrote.
  const auto check = dir / "check";
  fs::create_directories(check);
  ASSERT_EQ(runCommand("tar -xf " + shellQuote((out / "Update" / "DRX.tar").string()) + " -C " +
                       shellQuote(check.string()))
                .exitCode,
            0);
  // Walks the files tar unpacked and looks up the same relative path in the extraction. Files that
  // exist only in the extraction go unnoticed here.
  for (const auto& entry : fs::recursive_directory_iterator(check)) {
    if (!entry.is_regular_file()) continue;
    auto rel = entry.path().lexically_relative(check);
    ASSERT_TRUE(readFile(entry.path()) == readFile(out / rel)) << rel;
  }

  auto config = nlohmann::json::parse(readFile(out / "zrk_config.json"));
  EXPECT_EQ(config["LogDirectory"], out.string());
  EXPECT_EQ(config["IstTestsystem"], true);
  // The value given with -env arrives as the string "2", not as a number.
  EXPECT_EQ(config["DevSettings"]["ZRK_LogLevel"], "2");
  // JSON arrays compare in order, so the sequence of the services counts as well as their ports.
  EXPECT_EQ(config["ServiceMetaInfos"], nlohmann::json::parse(R"([
      {"Name": "KTS", "Port": 22240, "ExecutableName": "QuenzRZ.ZRK.KTS.Service"},
      {"Name": "DRX", "Port": 22250, "ExecutableName": "QuenzRZ.ZRK.DRX.Service"},
      {"Name": "WOT", "Port": 22260, "ExecutableName": "QuenzRZ.ZRK.WOT.Service"},
      {"Name": "GUI", "Port": 22270, "ExecutableName": "QuenzRZ.ZRK.GUI.Service"}])"));
}

// Three files probe three rules: a foreign file in the extraction folder stays, a changed suite
// file is replaced, and an unknown file in Update disappears.
TEST_F(ExtractTest, ASecondExtractionOverwritesAndKeepsForeignFiles) {
  const auto out = dir / "out";
  ASSERT_EQ(extract(out).exitCode, 0);
  writeFile(out / "notes.txt", "mine");
  writeFile(out / "zrk.exe", "changed");
  writeFile(out / "Update" / "stale.tar", "old");
  auto again = extract(out);
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(readFile(out / "notes.txt"), "mine");
  EXPECT_NE(readFile(out / "zrk.exe"), "changed");
  EXPECT_FALSE(fs::exists(out / "Update" / "stale.tar"));
}

// A regular file stands where the parent folder should be, so creating "sub" fails even for root,
// which a folder with denied permissions would not ensure.
TEST_F(ExtractTest, AnExtractionFolderThatCannotBeMadeEndsWithExitCode16) {
  writeFile(dir / "file", "x");
  auto result = extract(dir / "file" / "sub");
  EXPECT_EQ(result.exitCode, 16) << result.output;
  EXPECT_FALSE(fs::exists(dir / "file" / "sub"));
}

}  // namespace
}  // namespace zrk::e2e
