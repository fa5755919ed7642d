// Runs the built installer with a command line and checks what it prints and how it ends.
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace {

using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::shellQuote;

const std::string kVersionBlock =
    "ZRK-Installer der QUENZ Rechenzentrum GmbH\n"
    "Version:     1.1.3\n"
    "ZRK-Version:  2026-4-0108\n"
    "Beta-Version: Nein\n";

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

bool runningAsRoot() { return zrk::testing::runCommand("test \"$(id -u)\" = 0").exitCode == 0; }

class CliTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    // These runs go through a POSIX shell; the Windows installer is smoke-tested under Wine by
    // scripts/windows-test.sh instead.
    if (std::filesystem::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    // The unprivileged user of the rights tests must be able to create the folders here.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  }

  // The installer with `args`, its program folders and the host stand-ins of the Windows
  // registry and services inside the test folder, standard input
  // from `input`. `unprivileged` runs it as a user without administrator rights (the nobody
  // account when the test runs as root). After the installer ends, the input it left unread
  // is copied to standard output, so a test sees how much input the installer consumed.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "",
              bool unprivileged = false) {
    std::string command = "cd " + shellQuote(dir.path().string()) + " && ";
    zrk::testing::writeFile(dir / "stdin", input);
    std::string installer;
    if (unprivileged && runningAsRoot()) installer = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    installer += shellQuote(kInstaller.string());
    for (const auto& arg : args) installer += " " + shellQuote(arg);
    command += "{ " + installer + " 2>stderr; echo $? >rc; cat; } <stdin";
    auto result = zrk::testing::runCommand(command);
    Outcome outcome;
    outcome.out = result.output;
    outcome.err = readFile(dir / "stderr");
    auto rc = readFile(dir / "rc");
    if (!rc.empty()) outcome.exitCode = std::stoi(rc);
    return outcome;
  }
};

TEST_F(CliTest, VersionBlock) {
  const std::vector<std::string> cases[] = {
      {"-v"},
      {"--v"},
      {"-v", "-uninstall"},
      {"-port=70000", "-v"},
      {"-v", "-extract", "out", "-portable"},
      {"-v", "trailing", "-nosuchflag"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto outcome = run(args);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, kVersionBlock);
    EXPECT_EQ(outcome.err, "");
  }
  // The version block touches nothing but the configuration folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "ProgramFiles"));
}

TEST_F(CliTest, HelpAndMalformedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string firstErrorLine;
  };
  const Case cases[] = {
      {{"-h"}, 0, "Verwendung: zrk-installer [Optionen]"},
      {{"--help"}, 0, "Verwendung: zrk-installer [Optionen]"},
      {{"-nosuchflag"}, 2, "unbekannte Option: -nosuchflag"},
      {{"-v", "--nosuchflag"}, 2, "unbekannte Option: -nosuchflag"},
      {{"-port=-5", "-v"}, 2,
       "ungültiger Wert \"-5\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-silent=vielleicht"}, 2,
       "ungültiger Wert \"vielleicht\" für die Option -silent: erwartet wird true oder false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.firstErrorLine);
    for (const char* expected :
         {"Verwendung: zrk-installer [Optionen]", "  -extract Text\n", "  -port Zahl\n",
          "  -cert\n", "        Zeigt Versionsinformationen an\n",
          "        Der Port fürs Frontend\n"}) {
      EXPECT_NE(outcome.err.find(expected), std::string::npos) << expected;
    }
  }
}

TEST_F(CliTest, InstallWithoutAdministratorRights) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string out;  // the installer's output followed by the input it left unread
  };
  const Case cases[] = {
      {"silent: one line, no wait", {"-silent"}, "Bitte starten Sie den Installer mit Administratorrechten.\nxy"},
      {"interactive: waits for one key",
       {},
       "Bitte starten Sie den Installer mit Administratorrechten.\n"
       "Drücken Sie eine beliebige Taste zum Beenden.\ny"},
      {"uninstall, interactive",
       {"-uninstall"},
       "Bitte starten Sie den Installer mit Administratorrechten.\n"
       "Drücken Sie eine beliebige Taste zum Beenden.\ny"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto outcome = run(c.args, "xy", /*unprivileged=*/true);
    EXPECT_EQ(outcome.exitCode, 16);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
  // Without rights nothing is written: no installer log.
  EXPECT_FALSE(std::filesystem::exists(dir / "ProgramData" / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana" /
                                       "zrk_installer.log"));
}

TEST_F(CliTest, AnInstallationByAnAdministratorWritesTheInstallerLog) {
  if (!runningAsRoot()) GTEST_SKIP() << "administrator rights are needed (run as root)";
  // A port the preparation refuses ends the run after the log is open and before anything is
  // installed.
  auto outcome = run({"-silent", "-port=65535"});
  EXPECT_EQ(outcome.exitCode, 16);
  EXPECT_NE(outcome.out.find("QUENZ-Veltrana (Version: 2026-4-0108)\n"
                             "Copyright © 2026 QUENZ Rechenzentrum GmbH. Alle Rechte vorbehalten.\n"),
            std::string::npos)
      << outcome.out;
  auto configDir = dir / "ProgramData" / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana";
  auto log = readFile(configDir / "zrk_installer.log");
  const std::string starts[] = {"Installer-Version: 1.1.3", "ZRK-Version: 2026-4-0108",
                                "Konfigurationsverzeichnis: " + configDir.string()};
  std::istringstream lines(log);
  for (const auto& expected : starts) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << log;
    EXPECT_TRUE(line.ends_with(" [ INFO] [ install] " + expected)) << line;
  }
  // The messages of the run are logged after the start lines, the header first.
  std::string line;
  ASSERT_TRUE(std::getline(lines, line)) << log;
  EXPECT_TRUE(line.ends_with(" [ INFO] [ install] QUENZ-Veltrana (Version: 2026-4-0108)")) << line;
}

TEST_F(CliTest, ExtractAndPortableRefusedOutsideTestSystems) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{"-silent", "-extract", "out"},
       {"Der Extract-Modus darf nur bei Testsystemen verwendet werden.", "Mögliche Verwendung: -test=true -extract=..."}},
      {{"-silent", "-portable"},
       {"Der Portable-Modus darf nur bei Testsystemen verwendet werden.", "Mögliche Verwendung: -test=true -portable=true"}},
      {{"-silent", "-test", "-configFile=zrk_config.json", "-extract=out"},
       {"Der Parameter configFile ist nicht mit dem Extract-Modus nutzbar."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.exitCode, 16);
    auto all = outcome.out + outcome.err;
    for (const auto& m : c.messages) EXPECT_NE(all.find(m), std::string::npos) << m << "\n" << all;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

TEST_F(CliTest, AnExplicitlyEmptyExtractFolderIsAUsageError) {
  for (const auto& args : {std::vector<std::string>{"-silent", "-test", "-extract="},
                           std::vector<std::string>{"-silent", "-test", "-extract", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto outcome = run(args);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.err.starts_with("ungültiger Wert \"\" für die Option -extract: erwartet wird ein Verzeichnis\n"
                                        "Verwendung: "))
        << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(machine.configDir() / "zrk_installer.log"));
  }
}

// While another installer holds the run lock of the configuration folder, a second run ends at
// once and leaves the extraction folder alone.
TEST_F(CliTest, SecondInstallerEndsAtOnceWhileAnotherRuns) {
  std::filesystem::create_directories(machine.configDir());
  std::filesystem::create_directories(dir / "out");
  auto other = zrk::platform::tryLockFile(machine.configDir() / "zrk_installer.lock");
  ASSERT_TRUE(other && *other);
  auto outcome = run({"-silent", "-test", "-extract=out"});
  EXPECT_EQ(outcome.exitCode, 16);
  EXPECT_NE((outcome.out + outcome.err).find("Ein anderer Installer läuft bereits (Sperrdatei " +
                                             (machine.configDir() / "zrk_installer.lock").string() + ")"),
            std::string::npos)
      << outcome.out << outcome.err;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

}  // namespace
