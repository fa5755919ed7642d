// Runs the built installer's portable mode: the demo suite starts from a temporary folder.

#include <gtest/gtest.h>

#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using zrk::testing::kInstaller;

class PortableTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    // Both skips return before anything is created, and GoogleTest then leaves out the test body,
    // so the bodies can rely on the folder and file made below.
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    if (runCommand("minisign -v").exitCode != 0) GTEST_SKIP() << "minisign is missing on this machine";
    // Serves as the installer's TMPDIR, separate from the stop file, so that whatever it holds
    // after a run was put there by that run.
    fs::create_directories(dir / "tmp");
    // The demo shell ends as soon as it has started when its stop file exists.
    writeFile(dir / "stop", "");
  }

  zrk::testing::CommandResult portable(const std::string& environment) {
    // The extra assignments go in unquoted, so one string can carry none, one or several,
    // separated by spaces; a value with a space in it needs its own quoting. An empty string adds
    // nothing, and env goes straight on to the installer.
    const std::string env = "TMPDIR=" + shellQuote((dir / "tmp").string()) +
                            " ZRK_SHELL_STOP_FILE=" + shellQuote((dir / "stop").string()) + " " + environment;
    // Standard error is merged into the output because the tests look for their messages in one
    // text.
    return runCommand("cd " + shellQuote(dir.path().string()) + " && env " + env + " " +
                      shellQuote(kInstaller.string()) + " -silent -test -portable 2>&1");
  }
};

TEST_F(PortableTest, ShellRunsFromATemporaryFolderWithoutSelfUpdateAndTheFolderGoes) {
  // Neither leaving the variable out nor setting it to false, in either spelling, may switch the
  // self-update on: all three passes expect "aus".
  for (std::string environment : {"", "zrk_skipupdate=false", "ZRK_SkipUpdate=false"}) {
    SCOPED_TRACE(environment);
    auto result = portable(environment);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Matches only up to "zrk-", since the rest of the folder's name is not known here.
    EXPECT_NE(result.output.find("Die ZRK-Dateien befinden sich im Verzeichnis '" + (dir / "tmp").string() + "/zrk-"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("ZRK-Shell läuft mit der Konfiguration " + (dir / "tmp").string() + "/zrk-"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Selbstaktualisierung: aus"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Portable Modus wurde erfolgreich ausgeführt"), std::string::npos) << result.output;
    // Checks the clean-up and also gives the next pass an empty folder to start from.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  }
}

TEST_F(PortableTest, ShellEndingWithAFailureKeepsTheFolderAndSaysWhere) {
  // The shell's own status appears only in the message: 7 from the shell becomes exit code 16 of
  // the installer.
  auto result = portable("ZRK_SHELL_EXIT_STATUS=7");
  EXPECT_EQ(result.exitCode, 16) << result.output;
  // Has to stop the test on failure, because the next line dereferences the first entry and an
  // empty folder has none.
  ASSERT_EQ(std::distance(fs::directory_iterator(dir / "tmp"), fs::directory_iterator()), 1);
  const auto kept = fs::directory_iterator(dir / "tmp")->path();
  EXPECT_TRUE(kept.filename().string().starts_with("zrk-"));
  EXPECT_TRUE(fs::exists(kept / "zrk.exe"));
  EXPECT_TRUE(fs::exists(kept / "zrk_config.json"));
  EXPECT_NE(result.output.find("Die ZRK-Dateien bleiben zur Untersuchung im Verzeichnis '" + kept.string() + "'"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("das QUENZ-Veltrana konnte nicht gestartet werden: Exit-Status 7"), std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace zrk::e2e
