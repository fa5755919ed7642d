// The demo suite's shell, run as the installer's portable mode runs it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace {

using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;

class ZrkShellTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (runCommand("sh -c true >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no POSIX shell";
  }
  std::string shell(const std::string& arguments) { return shellQuote(ZRK_SHELL_EXE) + " " + arguments; }
};

TEST_F(ZrkShellTest, UnusableConfigurationsEndWithExitStatus2) {
  writeFile(dir / "broken.json", "{ \"a\": ");
  writeFile(dir / "array.json", "[1, 2]");
  std::string deep(100, '[');
  writeFile(dir / "deep.json", "{\"a\": " + deep + std::string(100, ']') + "}");
  struct Case {
    std::string arguments;
    std::string message;
  };
  std::string missing = (dir / "missing.json").string();
  std::vector<Case> cases = {
      {"", "zrk: die Option -config fehlt\n"},
      {"-config", "zrk: die Option -config braucht einen Wert\n"},
      {"-verbose", "zrk: unbekannte Option -verbose\n"},
      {"-config " + shellQuote(missing), "zrk: die Konfiguration " + missing + " konnte nicht geöffnet werden\n"},
      {"-config " + shellQuote((dir / "broken.json").string()),
       "zrk: die Konfiguration " + (dir / "broken.json").string() + " ist kein gültiges JSON-Objekt\n"},
      {"-config " + shellQuote((dir / "array.json").string()),
       "zrk: die Konfiguration " + (dir / "array.json").string() + " ist kein gültiges JSON-Objekt\n"},
      {"-config " + shellQuote((dir / "deep.json").string()),
       "zrk: die Konfiguration " + (dir / "deep.json").string() + " ist kein gültiges JSON-Objekt\n"},
  };
  for (const Case& c : cases) {
    auto result = runCommand(shell(c.arguments) + " 2>&1");
    EXPECT_EQ(result.exitCode, 2) << c.arguments;
    EXPECT_EQ(result.output, c.message) << c.arguments;
  }
}

TEST_F(ZrkShellTest, EndsCleanlyWhenItsStopFileAppears) {
  std::string config = (dir / "zrk_config.json").string();
  writeFile(config, "{\"AppInstallPath\": \"x\"}");
  // Started in the background; the stop file beside the configuration ends it.
  std::string script = shell("-config=" + shellQuote(config)) + " > " + shellQuote((dir / "out.txt").string()) +
                       " 2>&1 & pid=$!; until grep -q läuft " + shellQuote((dir / "out.txt").string()) +
                       "; do sleep 0.05; done; touch " + shellQuote((dir / "zrk.stop").string()) + "; wait $pid; echo rc=$?";
  auto result = runCommand("sh -c " + shellQuote(script));
  EXPECT_EQ(result.output, "rc=0\n");
  EXPECT_EQ(readFile(dir / "out.txt"),
            "ZRK-Shell läuft mit der Konfiguration " + config + "\nZRK-Shell beendet\n");
}

TEST_F(ZrkShellTest, EndsCleanlyOnInterruptAndTerminate) {
  std::string config = (dir / "zrk_config.json").string();
  writeFile(config, "{}");
  for (std::string signal : {"INT", "TERM"}) {
    std::string out = (dir / ("out-" + signal)).string();
    std::string script = shell("-config " + shellQuote(config) + " -stopfile " + shellQuote((dir / "never").string())) +
                         " > " + shellQuote(out) + " 2>&1 & pid=$!; until grep -q läuft " + shellQuote(out) +
                         "; do sleep 0.05; done; kill -" + signal + " $pid; wait $pid; echo rc=$?";
    auto result = runCommand("sh -c " + shellQuote(script));
    EXPECT_EQ(result.output, "rc=0\n") << signal;
    EXPECT_NE(readFile(out).find("ZRK-Shell beendet\n"), std::string::npos) << signal;
  }
}

}  // namespace
