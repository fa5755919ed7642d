// What the installer writes when its output is not a terminal (a file, a pipe, a log of a
// scheduled job): the same texts as on the terminal, as plain lines, without colour sequences
// or redraws; and on a pseudo-terminal the colours are still there.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_run.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class ConsoleOutputTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    fs::create_directories(dir / "tmp");
    // The demo shell of the portable mode ends as soon as it has started.
    writeFile(dir / "stop", "");
    // A folder with foreign content is never emptied: the installation fails at its step.
    writeFile(dir / "foreign" / "notes.txt", "not the suite's");
  }

  // Runs the installer with `args` and `input` as standard input; standard output and standard
  // error go to files, which are returned.
  struct Output {
    int exitCode = -1;
    std::string out, err;
  };
  Output run(const std::string& args, const std::string& input, const std::string& environment = "") {
    writeFile(dir / "stdin", input);
    auto result = runCommand("cd " + shellQuote(dir.path().string()) + " && env TMPDIR=" +
                             shellQuote((dir / "tmp").string()) + " ZRK_SHELL_STOP_FILE=" +
                             shellQuote((dir / "stop").string()) + " " + environment + " " +
                             shellQuote(kInstaller.string()) + " " + args + " <stdin >out 2>err; echo $?");
    return {std::stoi(result.output), readFile(dir / "out"), readFile(dir / "err")};
  }
};

TEST_F(ConsoleOutputTest, EveryModeWritesPlainLinesToAFile) {
  const std::string port = std::to_string(freePorts(1).at(0));
  struct Case {
    std::string name;
    std::string args;
    std::string input;
    int exitCode;
    std::string once;  // a step's result, shown exactly once
  };
  const Case cases[] = {
      {"version", "-v", "", 0, "Version:     1.1.3"},
      {"help", "-h", "", 0, "nächstes"},
      {"unknown option", "--gibt-es-nicht", "", 2, "Übergangsphase"},
      {"extract", "-test -extract=" + shellQuote((dir / "auszug").string()), "", 0,
       "Schritt 4: Payload-Datei entpacken war erfolgreich"},
      {"portable", "-test -portable", "", 0, "Schritt 7: Ausführungsrechte setzen war erfolgreich"},
      {"failed installation", "", (dir / "foreign").string() + "\n" + port + "\nn\nn\nj\n\n", 16,
       "Installation ist mit Exit Code 16 fehlgeschlagen"},
      {"uninstallation", "-uninstall", "\n\n", 0, "Die Deinstallation des ZRKs war erfolgreich."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = run(c.args, c.input);
    EXPECT_EQ(output.exitCode, c.exitCode) << output.out << output.err;
    for (const std::string* stream : {&output.out, &output.err}) {
      EXPECT_EQ(stream->find('\x1b'), std::string::npos) << *stream;
      EXPECT_EQ(stream->find('\r'), std::string::npos) << *stream;
    }
    EXPECT_EQ(count(output.out + output.err, c.once), 1u) << output.out << output.err;
  }
}

// NO_COLOR asks for the plain lines on a terminal too; on a terminal without it the run is
// coloured and its progress line redrawn.
TEST_F(ConsoleOutputTest, ATerminalGetsColoursUnlessNoColorIsSet) {
  if (runCommand("command -v script >/dev/null").exitCode != 0) GTEST_SKIP() << "script is missing";
  for (bool noColor : {false, true}) {
    SCOPED_TRACE(noColor ? "NO_COLOR=1" : "terminal");
    fs::remove_all(dir / "auszug");
    const std::string installer = std::string(noColor ? "NO_COLOR=1 " : "") + shellQuote(kInstaller.string()) +
                                  " -test -extract=" + shellQuote((dir / "auszug").string());
    auto result = runCommand("cd " + shellQuote(dir.path().string()) + " && script -qec " + shellQuote(installer) +
                             " /dev/null </dev/null");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Das ZRK wurde erfolgreich extrahiert"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("\x1b[") != std::string::npos, !noColor) << result.output;
    // The terminal turns each line end into CR LF; a redraw is a CR without LF.
    bool redrawn = false;
    for (std::size_t at = result.output.find('\r'); at != std::string::npos; at = result.output.find('\r', at + 1)) {
      redrawn = redrawn || at + 1 >= result.output.size() || result.output[at + 1] != '\n';
    }
    EXPECT_EQ(redrawn, !noColor) << result.output;
  }
}

}  // namespace
}  // namespace zrk::e2e
