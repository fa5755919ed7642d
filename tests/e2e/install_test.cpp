// Installs, replaces and uninstalls the embedded demo suite with the built installer, silently
// and through a pseudo-terminal, on a machine of the test's own (its program folders, the
// host's stand-ins of the registry and the service manager, its temporary folder).
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "platform/registry.h"
#include "platform/tcp_listener.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace {

using zrk::e2e::freePorts;
using zrk::testing::kInstaller;
using zrk::testing::fileNames;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zrk::e2e::contains;

// The "Schritt n: <name> war erfolgreich" lines of a run, in order.
std::vector<std::string> successfulSteps(const std::string& output) {
  std::vector<std::string> steps;
  for (int n = 1;; ++n) {
    const std::string prefix = "Schritt " + std::to_string(n) + ": ";
    auto at = output.find(prefix);
    if (at == std::string::npos) return steps;
    auto end = output.find(" war erfolgreich", at);
    if (end == std::string::npos) return steps;
    steps.push_back(output.substr(at + prefix.size(), end - at - prefix.size()));
  }
}

bool portIsFree(std::uint16_t port) { return zrk::platform::listenTcp("127.0.0.1", port).has_value(); }

class InstallTest : public zrk::e2e::InstallRunTest {
 protected:
  zrk::testing::CommandResult run(const std::vector<std::string>& args, const std::string& prefix = "") {
    std::string command = "cd " + shellQuote(dir.path().string()) + " && " + prefix + shellQuote(kInstaller.string());
    for (const auto& arg : args) command += " " + shellQuote(arg);
    return runCommand(command + " </dev/null 2>&1");
  }

  bool disappears(const fs::path& path, std::chrono::seconds within) {
    for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
      if (!fs::exists(path)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  std::string entryValue(const std::string& name) {
    auto value = zrk::platform::registry::queryString(kEntryKey, name);
    return value ? *value : "<" + value.error().text() + ">";
  }
};

const std::vector<std::string> kFreshSteps = {
    "Signatur der Payload-Datei prüfen", "Installationsordner bereinigen",  "Log-Altdateien verschieben",
    "Konfigurationsdatei schreiben",     "Payload-Datei entpacken",         "Signatur der Index-Datei prüfen",
    "Assets entpacken und validieren",   "Index-Datei entfernen",           "Update-Dateien kopieren",
    "Ausführungsrechte setzen",          "ZRK-Dienst installieren"};

TEST_F(InstallTest, FreshInstallReplacementAndUninstall) {
  const std::string config = configFileWithFreePorts();
  ASSERT_FALSE(config.empty());

  // A fresh machine: 11 steps.
  auto fresh = run({"-silent", "-configFile=" + config});
  ASSERT_EQ(fresh.exitCode, 0) << fresh.output;
  EXPECT_EQ(successfulSteps(fresh.output), kFreshSteps) << fresh.output;
  EXPECT_TRUE(contains(fresh.output, "Installationsmodus: Neuinstallation"));
  EXPECT_TRUE(contains(fresh.output, "Das ZRK wurde erfolgreich installiert"));
  EXPECT_EQ(fileNames(installDir), (std::set<std::string>{"zrk.exe", "DRX", "Database", "WOT", "GUI", "KTS",
                                                      "integrity.json", "integrity.json.minisig"}));
  for (const char* file : {"zrk_config.json", "zrk_config.schema.json", "zrk_installer.log", "Update"}) {
    EXPECT_TRUE(fs::exists(configDir / file)) << file;
  }
  EXPECT_TRUE(fs::exists(configDir / "Update" / "zrk.exe.tar"));
  auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"));
  EXPECT_EQ(written["AppInstallPath"], installDir.string());
  EXPECT_EQ(written["FrontendPort"], frontendPort);
  EXPECT_TRUE(serviceReaches("RUNNING")) << serviceQuery();

  const std::string exe = (installDir / "zrk.exe").string();
  const std::string today = runCommand("date +%Y%m%d").output.substr(0, 8);
  const std::pair<std::string, std::string> values[] = {
      {"DisplayName", "QUENZ-Veltrana"},      {"Publisher", "QUENZ Rechenzentrum GmbH"},
      {"DisplayIcon", exe},                   {"UninstallString", "\"" + exe + "\" -uninstall"},
      {"URLInfoAbout", "https://www.quenz.invalid"}, {"Contact", "support@quenz.invalid"},
      {"InstallDate", today}};
  for (const auto& [name, value] : values) EXPECT_EQ(entryValue(name), value) << name;
  EXPECT_EQ(entryValue("DisplayVersion"), entryValue("ApplicationVersion"));

  // Over it: the service is stopped and removed first, old logs go to ".old", the installer's
  // own log in any letter case stays, and the folder is emptied of what was not unpacked.
  writeFile(installDir / "stray.txt", "left behind");
  for (const char* name : {"zrk.log", "zrk.log.1", "shell.xml", "ZRK_Installer.LOG"}) writeFile(configDir / name, name);
  writeFile(configDir / ".old" / "zrk.log", "older");
  auto again = run({"-silent", "-configFile=" + config});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  auto replaced = kFreshSteps;
  replaced.insert(replaced.begin() + 1, {"ZRK-Dienst stoppen", "ZRK-Dienst deinstallieren"});
  EXPECT_EQ(successfulSteps(again.output), replaced) << again.output;
  EXPECT_TRUE(contains(again.output, "Installationsmodus: Überschreiben der bestehenden Installation"));
  EXPECT_FALSE(fs::exists(installDir / "stray.txt"));
  // The shell's own log of the first run goes too.
  EXPECT_EQ(fileNames(configDir / ".old"), (std::set<std::string>{"zrk.log", "zrk.log.1", "shell.xml", "zrk_shell.log"}));
  EXPECT_EQ(readFile(configDir / ".old" / "zrk.log"), "zrk.log");
  EXPECT_TRUE(fs::exists(configDir / "zrk_installer.log"));
  EXPECT_EQ(readFile(configDir / "ZRK_Installer.LOG"), "ZRK_Installer.LOG");
  EXPECT_TRUE(serviceReaches("RUNNING")) << serviceQuery();

  // Keeping old logs drops their step; the numbering of the later steps shifts.
  writeFile(configDir / "new.log", "stays");
  auto keeping = run({"-silent", "-keepOldLogs", "-configFile=" + config});
  ASSERT_EQ(keeping.exitCode, 0) << keeping.output;
  auto kept = replaced;
  kept.erase(std::find(kept.begin(), kept.end(), "Log-Altdateien verschieben"));
  EXPECT_EQ(successfulSteps(keeping.output), kept) << keeping.output;
  EXPECT_TRUE(contains(keeping.output, "Schritt 5: Konfigurationsdatei schreiben war erfolgreich"));
  EXPECT_EQ(readFile(configDir / "new.log"), "stays");
  EXPECT_TRUE(serviceReaches("RUNNING")) << serviceQuery();

  // Uninstall: service and entry go at once, the folder about ten seconds later.
  auto removed = run({"-silent", "-uninstall"});
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  for (const char* line : {"Das ZRK wird deinstalliert...", "Die Deinstallation des ZRKs war erfolgreich.",
                           "Das ZRK wurde erfolgreich deinstalliert"}) {
    EXPECT_TRUE(contains(removed.output, line)) << line << "\n" << removed.output;
  }
  EXPECT_TRUE(serviceIsGone()) << serviceQuery();
  EXPECT_FALSE(zrk::platform::registry::keyExists(kEntryKey).value_or(true));
  EXPECT_TRUE(fs::exists(machine.temp() / "purgezrk.sh"));
  // The folder is renamed at once to a name of the purge's own, which goes after the pause.
  EXPECT_FALSE(fs::exists(installDir));
  EXPECT_FALSE(fs::is_empty(installDir.parent_path()));
  EXPECT_TRUE(disappears(installDir.parent_path(), 30s));
  EXPECT_FALSE(fs::exists(installDir.parent_path())) << "the maker's folder is empty and goes too";
  EXPECT_TRUE(fs::exists(configDir / "zrk_config.json"));
  EXPECT_TRUE(fs::exists(configDir / "Update"));
}

TEST_F(InstallTest, FailuresBeforeAndDuringTheSteps) {
  writeFile(dir / "damaged.json", "{\"FrontendPort\": ");
  const fs::path practice = dir / "Praxisdaten";
  writeFile(practice / "patients.db", "data");
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"damaged configuration file", {"-configFile=" + (dir / "damaged.json").string()}, 2,
       "ein Fehler beim Auslesen der Konfigurationsdatei '" + (dir / "damaged.json").string() + "' ist aufgetreten: "},
      {"missing configuration file", {"-configFile=" + (dir / "missing.json").string()}, 2,
       "ein Fehler beim Auslesen der Konfigurationsdatei '" + (dir / "missing.json").string() + "' ist aufgetreten: "},
      {"port 65535", {"-port=65535"}, 16, "Der eingegebene Wert für den Port ist ungültig"},
      {"port 0", {"-port=0"}, 16, "Der eingegebene Wert für den Port ist ungültig"},
      {"a folder of other data", {"-installPath=" + practice.string(), "-port=" + std::to_string(freePorts(1).at(0))},
       16,
       "Der Installationsordner wird nicht geleert: '" + practice.string() +
           "' ist nicht leer und enthält keine ZRK-Installation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto args = c.args;
    args.insert(args.begin(), "-silent");
    auto result = run(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_TRUE(contains(result.output, c.message)) << result.output;
  }
  EXPECT_EQ(readFile(practice / "patients.db"), "data");
  EXPECT_FALSE(contains(serviceQuery(), "STATE"));

  // An earlier installation (its entry exists) whose configuration is damaged.
  ASSERT_TRUE(zrk::platform::registry::createKey(kEntryKey));
  writeFile(configDir / "zrk_config.json", "{\"AppInstallPath\": 7}");
  auto earlier = run({"-silent"});
  EXPECT_EQ(earlier.exitCode, 2) << earlier.output;
  EXPECT_TRUE(contains(earlier.output, "ein Fehler beim Auslesen der Konfigurationsdatei '" +
                                           (configDir / "zrk_config.json").string() + "' ist aufgetreten: "))
      << earlier.output;
  EXPECT_FALSE(contains(earlier.output, "Starte Installation"));
  ASSERT_TRUE(zrk::platform::registry::deleteKey(kEntryKey));
}

// Without the rights to override file permissions even the administrator cannot read a
// configuration file that grants no reading: 105 for the option's file, 106 for the earlier
// installation's.
TEST_F(InstallTest, ConfigurationFilesWithoutReadAccessEndWith2) {
  if (runCommand("test \"$(id -u)\" = 0").exitCode != 0) GTEST_SKIP() << "needs root to drop capabilities";
  const std::string restricted = "setpriv --inh-caps=-dac_override,-dac_read_search "
                                 "--bounding-set=-dac_override,-dac_read_search ";
  if (runCommand(restricted + "true").exitCode != 0) GTEST_SKIP() << "setpriv cannot drop capabilities here";
  const fs::path mine = dir / "mine.json";
  writeFile(mine, "{}");
  fs::permissions(mine, fs::perms::none);
  auto option = run({"-silent", "-configFile=" + mine.string()}, restricted);
  EXPECT_EQ(option.exitCode, 2) << option.output;
  EXPECT_TRUE(contains(option.output, "ein Fehler beim Auslesen der Konfigurationsdatei '" + mine.string() +
                                          "' ist aufgetreten: ")) << option.output;

  // An earlier installation (its entry exists) whose configuration cannot be read.
  ASSERT_TRUE(zrk::platform::registry::createKey(kEntryKey));
  writeFile(configDir / "zrk_config.json", "{}");
  fs::permissions(configDir / "zrk_config.json", fs::perms::none);
  auto existing = run({"-silent"}, restricted);
  EXPECT_EQ(existing.exitCode, 2) << existing.output;
  EXPECT_TRUE(contains(existing.output, "ein Fehler beim Auslesen der Konfigurationsdatei '" +
                                            (configDir / "zrk_config.json").string() + "' ist aufgetreten: "))
      << existing.output;
  fs::permissions(configDir / "zrk_config.json", fs::perms::owner_read | fs::perms::owner_write);
  // The same files readable again prepare fine: the codes came from the denied access.
  ASSERT_TRUE(zrk::platform::registry::deleteKey(kEntryKey));
}

// A configuration folder made by another user before the first installation (here a second
// user id through setpriv) is refused before anything is read from or written into it: the
// host takes over no folder, and its owner and permission bits stay as they were. The seed
// file of another user is refused in the same way. Extract mode only needs the folder for
// its lock and goes on.
TEST_F(InstallTest, AConfigurationFolderOfAnotherUserIsRefused) {
  const std::string otherUser = "setpriv --reuid=4242 --regid=4242 --clear-groups ";
  if (runCommand(otherUser + "true").exitCode != 0) GTEST_SKIP() << "setpriv cannot change the user here";
  fs::remove_all(configDir);
  fs::create_directories(configDir.parent_path());
  fs::permissions(configDir.parent_path(), fs::perms(01777));
  auto planted = runCommand(otherUser + "sh -c " + shellQuote("umask 022 && mkdir " + shellQuote(configDir.string()) +
                                                              " && echo planted > " +
                                                              shellQuote((configDir / "zrk_config.json").string())));
  ASSERT_EQ(planted.exitCode, 0) << planted.output;
  const auto bits = fs::status(configDir).permissions();

  auto refused = run({"-silent"});
  EXPECT_EQ(refused.exitCode, 16) << refused.output;
  EXPECT_TRUE(contains(refused.output, "Der Konfigurationsordner " + configDir.string() +
                                           " konnte nicht angelegt werden: Der Ordner " + configDir.string() +
                                           " gehört uid 4242; er wird nicht verwendet"))
      << refused.output;
  EXPECT_EQ(fileNames(configDir), (std::set<std::string>{"zrk_config.json"})) << "no log, lock or seed in it";
  EXPECT_EQ(fs::status(configDir).permissions(), bits);
  EXPECT_EQ(runCommand("stat -c %u " + shellQuote(configDir.string())).output, "4242\n");
  EXPECT_FALSE(fs::exists(installDir / "zrk.exe"));

  // The same user's seed file in a folder of ours is not used for the identity either.
  fs::remove_all(configDir);
  fs::create_directories(configDir);
  fs::permissions(configDir, fs::perms(01777));
  ASSERT_EQ(runCommand(otherUser + "sh -c " + shellQuote("echo seed > " + shellQuote((configDir / "seed.file").string())))
                .exitCode,
            0);
  auto identity = runCommand(shellQuote(zrk::testing::kIdentityTool.string()) + " instance-id --create --config " +
                             shellQuote(configDir.string()) + " 2>&1");
  EXPECT_NE(identity.exitCode, 0) << identity.output;
  EXPECT_TRUE(contains(identity.output, "Die Seed-Datei " + (configDir / "seed.file").string() +
                                            " wurde nicht von einem Administrator angelegt (Besitzer: uid 4242)"))
      << identity.output;
  EXPECT_EQ(readFile(configDir / "seed.file"), "seed\n");
}

// ---- Interactive runs on a real terminal, driven by expect through a pseudo-terminal.

struct Exchange {
  std::string prompt;  // expected on the terminal (exact text)
  std::string answer;  // typed, followed by Enter; "^C" sends an interrupt instead
};

class InteractiveInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    if (IsSkipped()) return;
    if (runCommand("command -v expect >/dev/null").exitCode != 0) GTEST_SKIP() << "expect is missing";
  }

  // Runs the installer on a pseudo-terminal, answers each prompt in turn, waits for `last`
  // (if not empty) and for the end; returns the exit code and the whole terminal output.
  zrk::testing::CommandResult converse(const std::vector<std::string>& args, const std::vector<Exchange>& exchanges,
                                       const std::string& last) {
    auto tcl = [](const std::string& text) {
      std::string quoted = "\"";
      for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '[' || c == ']') quoted += '\\';
        quoted += c;
      }
      return quoted + "\"";
    };
    std::string script = "set timeout 60\nlog_user 1\nspawn -noecho " + tcl(kInstaller.string());
    for (const auto& arg : args) script += " " + tcl(arg);
    script += "\n";
    auto wait = [&](const std::string& text) {
      return "expect {\n  -ex " + tcl(text) + " {}\n  timeout { puts \"\\nTIMEOUT waiting for: " + text +
             "\"; exit 201 }\n  eof { puts \"\\nEOF waiting for: " + text + "\"; exit 202 }\n}\n";
    };
    for (const auto& e : exchanges) {
      script += wait(e.prompt);
      script += e.answer == "^C" ? "send \"\\003\"\n" : "send -- " + tcl(e.answer + "\r") + "\n";
    }
    if (!last.empty()) script += wait(last) + "send \"\\r\"\n";
    script += "expect eof\nlassign [wait] pid spawnid os_error value\nexit $value\n";
    writeFile(dir / "dialog.exp", script);
    // The dialog goes to a file: a service that the installer starts may keep inherited
    // descriptors of expect open, and a pipe would then not end with the dialog.
    auto run = runCommand("cd " + shellQuote(dir.path().string()) +
                          " && expect -f dialog.exp >dialog.out 2>&1 </dev/null; echo $?");
    zrk::testing::CommandResult result;
    result.exitCode = run.output.empty() ? -1 : std::stoi(run.output);
    result.output = readFile(dir / "dialog.out");
    return result;
  }

  const std::string kFolderQuestion = "Der vollständige Pfad zum Installationsordner";
  const std::string kPortQuestion = "Der Frontend-Port zwischen 1 und 65535";
  const std::string kTestQuestion = "Geben Sie an, ob der Test-Modus verwendet werden soll";
  const std::string kCertQuestion = "Möchten Sie ein ZRK-Zertifikat zur lokalen HTTPS-Nutzung";
  const std::string kIPQuestion = "Geben Sie die zusätzlichen IP-Adressen";
  const std::string kHostQuestion = "Geben Sie die zusätzlichen Hostnamen";
  const std::string kFinalQuestion = "Möchten Sie das QUENZ-Veltrana (Version: 2026-4-0108) jetzt installieren? (j/n)";
  const std::string kEnterToEnd = "Drücken Sie <Enter> zum Beenden.";
};

TEST_F(InteractiveInstallTest, EmptyAnswersInstallIntoTheDefaultFolderOnPort22220WithACertificate) {
  // The suite's default ports must be free on this machine for its service to take them.
  for (std::uint16_t port : {22220, 22225, 22230, 22240, 22250, 22260, 22270}) {
    if (!portIsFree(port)) GTEST_SKIP() << "port " << port << " is in use";
  }
  auto result = converse({}, {{kFolderQuestion, ""}, {kPortQuestion, ""}, {kTestQuestion, ""}, {kCertQuestion, ""},
                             {kIPQuestion, ""}, {kHostQuestion, ""}, {kFinalQuestion, ""}},
                         kEnterToEnd);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "Das ZRK wurde erfolgreich installiert")) << result.output;
  auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"));
  EXPECT_EQ(written["AppInstallPath"], installDir.string());
  EXPECT_EQ(written["FrontendPort"], 22220);
  EXPECT_EQ(written["BackendPort"], 22230);
  EXPECT_EQ(written["IstTestsystem"], false);
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
  // Give the ports back at once.
  EXPECT_EQ(run({"-silent", "-uninstall"}).exitCode, 0);
}

TEST_F(InteractiveInstallTest, InvalidAnswersAreAskedAgainAndNoEndsWith16) {
  writeFile(dir / "file", "");
  const std::string port = std::to_string(freePorts(1).at(0));
  auto result = converse({}, {{kFolderQuestion, (dir / "file" / "sub").string()},
                              {"Der eingegebene Wert für den Installationspfad ist ungültig: ", ""},
                              {kPortQuestion, "abc"},
                              {"Der eingegebene Wert für den Frontend-Port ist ungültig: ungültige Eingabe", "65530"},
                              {"legitimer Bereich 1-65525", port},
                              {kTestQuestion, "x"},
                              {"Der Wert für den Test-Modus ist ungültig: ungültige Eingabe", "j"},
                              {kCertQuestion, "x"},
                              {"Der eingegebene Wert für die Bestellung des ZRK-Zertifikats ist ungültig.", "j"},
                              {kIPQuestion, "1.2.3.4,,5.6.7.8"},
                              {"Die eingegebenen Werte für die zusätzlichen IP-Adressen sind ungültig.",
                               "192.168.0.1, [2001:db8::1]"},
                              {kHostQuestion, "a,,b"},
                              {"Die eingegebenen Werte für die zusätzlichen Hostnamen sind ungültig.", "zrk.local"},
                              {kFinalQuestion, "J"},
                              {"'J' ist eine ungültige Eingabe.", "n"}},
                         "");
  EXPECT_EQ(result.exitCode, 16) << result.output;
  EXPECT_TRUE(contains(result.output, "Installationsvorgang vom Benutzer abgebrochen")) << result.output;
  EXPECT_FALSE(fs::exists(installDir / "zrk.exe"));
}

TEST_F(InteractiveInstallTest, ReplacingAcceptsACapitalJ) {
  const std::string config = configFileWithFreePorts();
  ASSERT_EQ(run({"-silent", "-configFile=" + config}).exitCode, 0);
  auto result = converse({}, {{kCertQuestion, "n"},
                              {kFinalQuestion, "J"}},
                         kEnterToEnd);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(contains(result.output, kIPQuestion));
  EXPECT_TRUE(contains(result.output, "ZRK-Dienst stoppen war erfolgreich")) << result.output;
  // The earlier configuration's ports stay.
  EXPECT_EQ(nlohmann::json::parse(readFile(configDir / "zrk_config.json"))["FrontendPort"], frontendPort);
}

TEST_F(InteractiveInstallTest, CtrlCAtAQuestion) {
  // At the final question Ctrl+C is no consent: the preparation ends as declined.
  const std::string port = std::to_string(freePorts(1).at(0));
  auto atFinal = converse({}, {{kFolderQuestion, ""}, {kPortQuestion, port}, {kTestQuestion, ""}, {kCertQuestion, "n"},
                               {kFinalQuestion, "^C"}},
                          "");
  EXPECT_EQ(atFinal.exitCode, 16) << atFinal.output;
  EXPECT_TRUE(contains(atFinal.output, "Installationsvorgang vom Benutzer abgebrochen")) << atFinal.output;
  EXPECT_FALSE(fs::exists(installDir / "zrk.exe"));
  // Earlier, too.
  auto atFolder = converse({}, {{kFolderQuestion, "^C"}}, "");
  EXPECT_EQ(atFolder.exitCode, 16) << atFolder.output;
  EXPECT_TRUE(contains(atFolder.output, "Installationsvorgang vom Benutzer abgebrochen")) << atFolder.output;
}

}  // namespace
