// Interrupted extractions: the installer killed (SIGKILL) or asked to stop (SIGTERM) after each
// step in turn; the next run always ends in a complete extraction that kept the user's files.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config_files.h"
#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;

constexpr int kExtractSteps = 7;


// Runs `command` in the background, sends `signal` once its output (kept in `log`) has a line
// starting with `mark`, and returns that output followed by "exit=<code>".
std::string signalAfter(const std::string& command, const std::string& mark, const std::string& signal,
                        const fs::path& log) {
  const fs::path status = log.string() + ".exit";
  const std::string script = command + " > " + q(log) + " 2>&1 </dev/null & pid=$!\n" +
                             "while kill -0 $pid 2>/dev/null && ! grep -q " + shellQuote("^" + mark) + " " + q(log) +
                             "; do sleep 0.002; done\n" + "kill -" + signal + " $pid 2>/dev/null; wait $pid; echo \"exit=$?\" > " +
                             q(status) + "\n";
  runCommand("sh -c " + shellQuote(script) + " 2>&1");
  return readFile(log) + readFile(status);
}

class InterruptTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    if (!fs::exists(kInstaller)) GTEST_SKIP() << "the installer is not built";
    // The reference: an undisturbed extraction into the same folder.
    auto clean = runCommand(extractCommand() + " 2>&1");
    ASSERT_EQ(clean.exitCode, 0) << clean.output;
    fs::rename(out_, dir / "reference");
  }

  std::string extractCommand() const {
    return q(kInstaller) + " -silent -test -extract=" + q(out_);
  }

  // Starts an extraction, sends `signal` once its output has a line starting with `mark`, and
  // returns its console output followed by "exit=<code>".
  std::string interruptAt(const std::string& mark, const std::string& signal) {
    return signalAfter(extractCommand(), mark, signal, dir / ("run-" + std::to_string(++runs_) + ".log"));
  }

  // A kill during a configuration write leaves its temporary file; writers remove such files
  // once they are older than kStaleTemporaryAge (a younger one may be a concurrent writer's).
  // Ages them, so that the next run must clean them up.
  void ageTemporaryFiles() {
    for (const auto& entry : fs::directory_iterator(out_)) {
      if (entry.path().extension() != ".tmp") continue;
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - config::kStaleTemporaryAge - std::chrono::minutes(1));
    }
  }

  // The next, undisturbed run must complete the extraction and keep the user's file.
  void expectRepairedByTheNextRun() {
    ageTemporaryFiles();
    auto again = runCommand(extractCommand() + " 2>&1");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    auto diff = runCommand("diff -r -x notes.txt " + q(dir / "reference") + " " + q(out_) + " 2>&1");
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
    EXPECT_EQ(readFile(out_ / "notes.txt"), "the practice's own notes");
  }

  // The marks after which the signal goes out: the start line, then each step's result line.
  static std::vector<std::string> marks() {
    std::vector<std::string> out = {"Starte Extraktion"};
    for (int step = 1; step < kExtractSteps; ++step) out.push_back("Schritt " + std::to_string(step) + ":");
    return out;
  }

  void freshFolderWithUserFile() {
    fs::remove_all(out_);
    fs::create_directories(out_);
    writeFile(out_ / "notes.txt", "the practice's own notes");
  }

  const fs::path out_ = dir / "out";
  int runs_ = 0;
};

TEST_F(InterruptTest, AKilledExtractionIsCompletedByTheNextRun) {
  for (const auto& mark : marks()) {
    SCOPED_TRACE("killed after \"" + mark + "\"");
    freshFolderWithUserFile();
    const std::string run = interruptAt(mark, "KILL");
    // Killed (137), or already finished when the signal came.
    EXPECT_TRUE(run.ends_with("exit=137\n") || run.ends_with("exit=0\n")) << run;
    EXPECT_EQ(readFile(out_ / "notes.txt"), "the practice's own notes");
    expectRepairedByTheNextRun();
  }
}

TEST_F(InterruptTest, AStopRequestEndsWith1AndTheMessageAndTheNextRunCompletes) {
  for (const auto& mark : marks()) {
    SCOPED_TRACE("stopped after \"" + mark + "\"");
    freshFolderWithUserFile();
    const std::string run = interruptAt(mark, "TERM");
    if (run.ends_with("exit=1\n")) {
      EXPECT_NE(run.find("Extraktion vom Benutzer abgebrochen"), std::string::npos) << run;
    } else {
      // Only a run that had already finished may end otherwise.
      EXPECT_TRUE(run.ends_with("exit=0\n")) << run;
      EXPECT_NE(run.find("Das ZRK wurde erfolgreich extrahiert"), std::string::npos) << run;
    }
    expectRepairedByTheNextRun();
  }
}

class InterruptedInstallTest : public InstallRunTest {};

// The first kill interrupts a fresh installation, the later ones replacements of an earlier one.
// Every run ends with the post-install checks, which wait for the unreachable data centre for
// about 25 s; so the kills are spread over the steps (cleaning the folder, unpacking, before
// the service) instead of following each of the 11.
TEST_F(InterruptedInstallTest, AnInstallationKilledDuringItsStepsIsCompletedByTheNextRun) {
  const std::string config = configFileWithFreePorts();
  ASSERT_FALSE(config.empty());
  const std::string install = installerCommand("-silent -configFile=" + q(config));
  const std::set<std::string> suite = {"zrk.exe", "DRX", "Database", "WOT", "GUI", "KTS",
                                       "integrity.json", "integrity.json.minisig"};
  const std::vector<std::string> marks = {"Starte Installation", "Schritt 4:", "Schritt 10:"};
  int run = 0;
  for (const auto& mark : marks) {
    SCOPED_TRACE("killed after \"" + mark + "\"");
    const std::string killed = signalAfter(install, mark, "KILL", dir / ("install-" + std::to_string(++run) + ".log"));
    EXPECT_TRUE(killed.ends_with("exit=137\n") || killed.ends_with("exit=0\n")) << killed;

    auto again = runCommand(install + " </dev/null 2>&1");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(zrk::testing::fileNames(installDir), suite);
    auto written = nlohmann::json::parse(readFile(machine.configDir() / "zrk_config.json"));
    EXPECT_EQ(written["AppInstallPath"], installDir.string());
    EXPECT_TRUE(platform::registry::keyExists(kEntryKey).value_or(false));
    EXPECT_TRUE(serviceReaches("RUNNING")) << serviceQuery();
  }
}

}  // namespace
}  // namespace zrk::e2e
