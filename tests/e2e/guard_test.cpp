// What an installation run refuses, with the built installer over an installed, running
// suite: every refusal comes before anything changes, so the suite keeps running, its folder
// and configuration stay byte for byte as they were and a practice's files are untouched.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "installer/run_result.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace {

using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::treeSnapshot;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using zrk::e2e::contains;

// Each test starts from a suite that SetUp() has installed and started, beside a folder of
// practice files. The tests then run the installer again through run() and compare machineState()
// from before and after.
class GuardTest : public zrk::e2e::InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    // A skip in the base class only returns from its own SetUp(); without this check the
    // installation would still be attempted on a host that cannot run it.
    if (IsSkipped()) return;
    config = configFileWithFreePorts();
    ASSERT_FALSE(config.empty());
    auto installed = run({"-silent", "-configFile=" + config});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    // The installer does not wait for the service to start. Waiting here lets the later checks
    // query the state once, without polling, and take anything but RUNNING as a change made by the
    // run under test.
    ASSERT_TRUE(serviceReaches("RUNNING")) << serviceQuery();
    writeFile(practice / "patients.db", "Patientendaten");
    writeFile(practice / "Berichte" / "2026.docx", "Bericht");
  }

  // Input is at its end from the start, so a question can never wait for an answer, and a run that
  // hangs is ended after 60 seconds with exit code 124, which no case expects. Error output is
  // merged into the output that the messages are searched in.
  zrk::testing::CommandResult run(const std::vector<std::string>& args) {
    std::string command = "cd " + shellQuote(dir.path().string()) + " && timeout 60 " + shellQuote(kInstaller.string());
    // Quoting each argument on its own brings '|', tabs and line breaks to the installer unchanged
    // instead of letting the shell act on them.
    for (const auto& arg : args) command += " " + shellQuote(arg);
    return runCommand(command + " </dev/null 2>&1");
  }

  struct Machine {
    std::map<std::string, std::string> installation, configuration, practice;
    bool operator==(const Machine&) const = default;
  };
  // Takes the three trees that a refused run must leave alone. Erasing a name that is absent does
  // nothing, so the result is the same whether or not a run wrote its log or record.
  Machine machineState() {
    auto configuration = treeSnapshot(configDir);
    // The installer's own log and the record of its last run change with every run;
    // everything else stays as it was.
    configuration.erase("zrk_installer.log");
    configuration.erase(std::string(zrk::installer::kRunResultFileName));
    return {treeSnapshot(installDir), configuration, treeSnapshot(practice)};
  }

  // `message` is matched as a part of the output, so a case may give just the beginning of a
  // longer text; `exitCode` must match exactly.
  struct Refusal {
    std::string name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Runs each case and shows that it was refused and that nothing on the machine changed.
  void expectRefusedWithoutChange(const std::vector<Refusal>& cases) {
    // Taken once for all cases: a change made by one case also fails every case after it, so the
    // first failing trace names the cause. Whatever a test prepares in the snapshotted folders
    // must be done before this call.
    const Machine before = machineState();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto refused = run(c.args);
      EXPECT_EQ(refused.exitCode, c.exitCode) << refused.output;
      EXPECT_TRUE(contains(refused.output, c.message)) << refused.output;
      // Over an existing installation step 1 checks the payload's signature and step 2 stops the
      // service, so step 2 is the first that must not appear.
      EXPECT_FALSE(contains(refused.output, "Schritt 2")) << refused.output;
      EXPECT_TRUE(contains(serviceQuery(), "RUNNING")) << serviceQuery();
      EXPECT_TRUE(machineState() == before);
    }
  }

  const fs::path practice = dir / "Praxis";
  std::string config;
};

TEST_F(GuardTest, AFolderWithPlantedMarkersIsNeverEmptied) {
  const fs::path copied = dir / "Kopie";
  writeFile(copied / "patients.db", "Patientendaten");
  // Index and signature are copied together and unchanged, so the pair still matches; what speaks
  // against this folder is the foreign file beside it.
  fs::copy_file(installDir / "integrity.json", copied / "integrity.json");
  fs::copy_file(installDir / "integrity.json.minisig", copied / "integrity.json.minisig");
  const fs::path forged = dir / "Gefälscht";
  writeFile(forged / "patients.db", "Patientendaten");
  // The added space leaves the JSON equally readable but changes its bytes, so the signature
  // copied beside it no longer fits.
  writeFile(forged / "integrity.json", readFile(installDir / "integrity.json") + " ");
  fs::copy_file(installDir / "integrity.json.minisig", forged / "integrity.json.minisig");
  const fs::path marked = dir / "Markiert";
  writeFile(marked / "patients.db", "Patientendaten");
  writeFile(marked / "zrk.exe", "");
  writeFile(marked / "integrity.json", "{}");
  // The link leads to the genuine suite, so a check of the contents alone would accept it; the
  // refusal has to come from its being a link.
  fs::create_directory_symlink(installDir, dir / "Verknüpfung");
  // machineState() covers the practice's folder but not these three, so they are compared
  // separately after the runs.
  const auto others = std::vector{treeSnapshot(copied), treeSnapshot(forged), treeSnapshot(marked)};

  // Left open after the first name because further findings may follow it in the list.
  const std::string notOurs = "ist nicht leer und enthält keine ZRK-Installation (gefunden: 'patients.db'";
  auto into = [&](const fs::path& folder) { return std::vector<std::string>{"-silent", "-installPath=" + folder.string()}; };
  expectRefusedWithoutChange({
      {"empty zrk.exe and {} as integrity.json", into(marked), 16, notOurs},
      {"a valid signature beside a practice's file", into(copied), 16, notOurs},
      {"a forged signature", into(forged), 16, notOurs},
      {"the installation through a link", into(dir / "Verknüpfung"), 16, "ist eine Verknüpfung"},
      {"a practice's folder", into(practice), 16, "(gefunden: 'Berichte', 'patients.db')"},
  });
  EXPECT_EQ((std::vector{treeSnapshot(copied), treeSnapshot(forged), treeSnapshot(marked)}), others);
}

// The folder that the earlier configuration names is emptied only when it holds the suite.
TEST_F(GuardTest, TheConfiguredFolderIsCheckedToo) {
  // Changes just the folder in the configuration that a run without -configFile reads. It writes
  // into a snapshotted folder, so it has to be called before expectRefusedWithoutChange(), not
  // during it.
  auto named = [&](const fs::path& folder) {
    auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"));
    written["AppInstallPath"] = folder.string();
    writeFile(configDir / "zrk_config.json", written.dump());
  };
  named(practice);
  expectRefusedWithoutChange({{"a practice's folder", {"-silent"}, 16, "ist nicht leer und enthält keine ZRK-Installation"}});
  fs::create_directory_symlink(installDir, dir / "Verknüpfung");
  named(dir / "Verknüpfung");
  expectRefusedWithoutChange({{"a link", {"-silent"}, 16, "ist eine Verknüpfung"}});
  // Uninstalling purges nothing through the link: no script is written for it.
  const auto before = treeSnapshot(installDir);
  auto uninstalled = run({"-silent", "-uninstall"});
  EXPECT_TRUE(contains(uninstalled.output, "ist eine Verknüpfung")) << uninstalled.output;
  // An uninstallation that goes ahead leaves this script in the temporary folder to delete the
  // program folder later; its absence shows that no deletion is pending after the run has ended.
  EXPECT_FALSE(fs::exists(machine.temp() / "purgezrk.sh"));
  EXPECT_EQ(treeSnapshot(installDir), before);
}

TEST_F(GuardTest, BadInstallPathsAndValuesAreRefusedBeforeAnythingChanges) {
  const std::string base = (dir / "Neu").string();
  // Writes a variant of the working configuration in which the top-level keys of `change` replace
  // the old ones, and returns the option naming it. The variants lie in the test's own folder,
  // outside the compared trees.
  auto withConfig = [&](const std::string& name, const nlohmann::json& change) {
    auto written = nlohmann::json::parse(readFile(config));
    written.update(change);
    const auto file = dir / (name + ".json");
    writeFile(file, written.dump());
    return "-configFile=" + file.string();
  };
#ifndef _WIN32
  // Opening a pipe for reading blocks while nobody writes to it, so an installer that simply
  // opened the file would hang until the time limit instead of ending with 2.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
#endif
  const auto ports = nlohmann::json::parse(readFile(config));
  const std::string tls = std::to_string(ports["FrontendTLSPort"].get<int>());
  const std::string kts = std::to_string(ports["ServiceMetaInfos"][0]["Port"].get<int>());
  // Ends before the path itself, since the line-break case has a path that spans two lines.
  const std::string badPath = "Der eingegebene Wert für den Installationspfad ist ungültig: der Pfad ";
  // The same fault can end differently by its source: the relative path 'ZRK' gives 16 as an
  // option but 2 in a configuration file. The explicit length 2 in the NUL case keeps the zero
  // byte, at which the literal would otherwise end, and "\xfc" is a lone byte that cannot stand in
  // UTF-8.
  expectRefusedWithoutChange({
      {"relative", {"-silent", "-installPath=ZRK"}, 16, "ist nicht absolut"},
      {"trailing dot", {"-silent", "-installPath=" + base + "/."}, 16, "enthält den Abschnitt '.'"},
      {"climbing", {"-silent", "-installPath=" + base + "/../ZRK"}, 16, "enthält den Abschnitt '..'"},
      {"trailing separator", {"-silent", "-installPath=" + base + "/"}, 16, "endet mit einem Trennzeichen"},
      {"pipe character", {"-silent", "-installPath=" + base + "|x"}, 16, "unzulässige Zeichen '|'"},
      {"line break", {"-silent", "-installPath=" + base + "\nx"}, 16, badPath},
      {"tab", {"-silent", "-installPath=" + base + "\tx"}, 16, "Steuerzeichen"},
      {"escape", {"-silent", "-installPath=" + base + "\x1bx"}, 16, "Steuerzeichen"},
      {"invalid UTF-8", {"-silent", "-installPath=" + base + "\xfc"}, 2, "ist kein gültiger UTF-8-Text"},
      {"NUL in the configuration file", {"-silent", withConfig("nul", {{"AppInstallPath", base + std::string("\0x", 2)}})},
       2, "ungüliger Wert für AppInstallPath"},
      {"relative in the configuration file", {"-silent", withConfig("relative", {{"AppInstallPath", "ZRK"}})}, 2,
       "ungüliger Wert für AppInstallPath: der Pfad 'ZRK' ist nicht absolut"},
      {"telemetry end date", {"-silent", "-telemetryEndDate=31.12.2026"}, 2, "für die Option -telemetryEndDate"},
      {"developer setting", {"-silent", "-env", "ZRK_SkipUpdate=vielleicht"}, 2,
       "ungüliger Wert für DevSetting 'ZRK_SkipUpdate'"},
      {"frontend on the TLS port", {"-silent", "-port=" + tls}, 16, "der Frontend-TLS-Port " + tls + " ist zugleich der Frontend-Port"},
      {"module port taken by the backend",
       {"-silent", withConfig("collision", {{"BackendPort", std::stoi(kts)}})}, 16, "ist zugleich der Backend-Port"},
      {"a named pipe as configuration file", {"-silent", "-configFile=" + (dir / "pipe.json").string()}, 2,
       "ist keine gewöhnliche Datei"},
      {"a folder as configuration file", {"-silent", "-configFile=" + dir.path().string()}, 2, "is a directory"},
  });
  EXPECT_FALSE(fs::exists(base));
}

// A value that a later run would refuse is never written: the next run still works.
TEST_F(GuardTest, AWrittenConfigurationIsReadByTheNextRun) {
  auto again = run({"-silent", "-telemetryEndDate=2026-12-31T23:59:59", "-env=ZRK_SkipUpdate=TRUE"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  // Without options this run depends on the configuration the previous one wrote, including the
  // end date and the developer setting.
  auto next = run({"-silent"});
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_TRUE(serviceReaches("RUNNING"));
}

TEST_F(GuardTest, EndOfInputIsNoConsent) {
  const Machine before = machineState();
  // Without -silent the installer asks its questions, and the empty input ends at the first of
  // them.
  auto declined = run({});
  EXPECT_EQ(declined.exitCode, 16) << declined.output;
  EXPECT_TRUE(contains(declined.output, "Installationsvorgang vom Benutzer abgebrochen")) << declined.output;
  EXPECT_TRUE(contains(serviceQuery(), "RUNNING"));
  EXPECT_TRUE(machineState() == before);
}

// On a terminal, Ctrl+D ends the input of one read: at a question before the last it takes the
// default, at the last it is no consent, whichever question it first comes at.
class GuardInteractiveTest : public zrk::e2e::InstallRunTest {
 protected:
  // Nothing is installed here, unlike in GuardTest: a fresh machine is asked the full list of
  // questions, while a replacement is asked fewer.
  void SetUp() override {
    InstallRunTest::SetUp();
    if (IsSkipped()) return;
    if (runCommand("command -v expect >/dev/null").exitCode != 0) GTEST_SKIP() << "expect is missing";
  }

  // Answers the first `answered` questions with Enter and every later one with Ctrl+D.
  zrk::testing::CommandResult endInputAt(std::size_t answered) {
    std::string script = "set timeout 60\nlog_user 1\nspawn -noecho {" + kInstaller.string() + "}\n";
    for (std::size_t i = 0; i < kQuestions.size(); ++i) {
      // The codes 201 and 202 tell a question that never came and an installer that ended early
      // from the installer's own exit codes.
      script += "expect {\n  -ex {" + kQuestions[i] + "} {}\n  timeout { exit 201 }\n  eof { exit 202 }\n}\n";
      // With `answered` = 2, folder and port get Enter and the remaining five questions get Ctrl+D
      // (character 4).
      script += i < answered ? "send \"\\r\"\n" : "send \"\\004\"\n";
    }
    // The fourth value of Tcl's wait is the exit status of the spawned installer, which the script
    // passes on as its own.
    script += "expect eof\nlassign [wait] pid spawnid os_error value\nexit $value\n";
    writeFile(dir / "dialog.exp", script);
    // The dialog goes to a file, so the command's output is nothing but expect's exit code, ready
    // for std::stoi.
    auto run = runCommand("cd " + shellQuote(dir.path().string()) +
                          " && expect -f dialog.exp >dialog.out 2>&1 </dev/null; echo $?");
    return {run.output.empty() ? -1 : std::stoi(run.output), readFile(dir / "dialog.out")};
  }

  // Must stay in the order in which the installer asks, with the consent last. The questions for
  // addresses and host names follow only because the default at the certificate question is yes.
  const std::vector<std::string> kQuestions = {
      "Der vollständige Pfad zum Installationsordner", "Der Frontend-Port zwischen 1 und 65535",
      "Geben Sie an, ob der Test-Modus verwendet werden soll", "Möchten Sie ein ZRK-Zertifikat",
      "Geben Sie die zusätzlichen IP-Adressen", "Geben Sie die zusätzlichen Hostnamen",
      "jetzt installieren? (j/n)"};
};

TEST_F(GuardInteractiveTest, CtrlDAtAnyQuestionIsNoConsent) {
  // All rounds share one machine, so each relies on the one before having installed nothing;
  // otherwise different questions would come.
  for (std::size_t answered = 0; answered < kQuestions.size(); ++answered) {
    SCOPED_TRACE(answered);
    auto result = endInputAt(answered);
    EXPECT_EQ(result.exitCode, 16) << result.output;
    EXPECT_TRUE(contains(result.output, "Installationsvorgang vom Benutzer abgebrochen")) << result.output;
    EXPECT_FALSE(contains(result.output, "Schritt 1")) << result.output;
    EXPECT_FALSE(contains(serviceQuery(), "STATE"));
    EXPECT_FALSE(fs::exists(configDir / "zrk_config.json"));
  }
}

}  // namespace
