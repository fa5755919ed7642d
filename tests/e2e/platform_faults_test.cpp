// Faults that come from the platform itself rather than from test doubles: the installer of the
// host build runs on a test machine of its own whose registry or service database cannot be
// written, whose service-control program cannot be started, or whose purge script cannot be
// written or started. The faults hold for root (the tests run as root, so permission bits would
// not stop a write): a folder where a file must be, a file where a folder must be, a read-only
// mount or a covered program in a private mount namespace (`unshare -Urm`; the machine's own
// mounts stay untouched). Each run ends with its step's code and text (a service whose state
// cannot be read ends it before the first step) and keeps the practice's files; the next run
// without the fault repairs the installation.

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "platform/registry.h"
#include "support/command.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;


// A fault on the test's machine: `plant` sets it up and `clear` takes it away again; `around`
// wraps the installer's command line (a private mount namespace, a changed environment).
struct Fault {
  std::string name;
  std::function<void()> plant = [] {};
  std::function<void()> clear = [] {};
  std::function<std::string(const std::string& command)> around = [](const std::string& command) { return command; };
};

// The command run in a private mount namespace after `mounts` (shell commands) have been made.
std::string inPrivateMounts(const std::string& mounts, const std::string& command) {
  return "unshare -Urm sh -c " + shellQuote(mounts + " && " + command);
}

// `folder` mounted read-only on itself, in the namespace of the commands that follow.
std::string readOnly(const fs::path& folder) {
  return "mount --bind " + q(folder) + " " + q(folder) + " && mount -o remount,bind,ro " + q(folder);
}

class PlatformFaultsTest : public InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    if (IsSkipped()) return;
    if (runCommand("unshare -Urm true").exitCode != 0) GTEST_SKIP() << "no private mount namespaces here";
    config_ = configFileWithFreePorts();
    ASSERT_FALSE(config_.empty());
    writeFile(practiceFile(), "Termine der Praxis");
  }

  fs::path practiceFile() const { return configDir / "praxis_notizen.txt"; }
  // The host stand-in's folders of the entry's key and of the service database.
  fs::path hive() const { return machine.hostRoot() / "registry" / "HKLM"; }
  fs::path uninstallKey() const {
    return hive() / "k.software" / "k.microsoft" / "k.windows" / "k.currentversion" / "k.uninstall";
  }
  fs::path entryKey() const { return uninstallKey() / "k.quenz%20veltrana"; }
  fs::path serviceDatabase() const { return machine.hostRoot() / "services"; }
  fs::path purgeScript() const { return machine.temp() / "purgezrk.sh"; }

  zrk::testing::CommandResult run(const std::string& options, const Fault& fault = {}) {
    return runCommand(fault.around(installerCommand(options)) + " </dev/null 2>&1");
  }
  zrk::testing::CommandResult install(const Fault& fault = {}) { return run("-silent -configFile=" + q(config_), fault); }

  // What a failed run must have kept: the practice's file and the configuration it installs.
  void expectThePracticesFilesKept() {
    EXPECT_EQ(readFile(practiceFile()), "Termine der Praxis");
    auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"), nullptr, false);
    auto wanted = nlohmann::json::parse(readFile(config_));
    EXPECT_EQ(written.value("AppInstallPath", ""), installDir.string());
    EXPECT_EQ(written.value("FrontendPort", 0), wanted["FrontendPort"]);
    EXPECT_EQ(written.value("BackendPort", 0), wanted["BackendPort"]);
  }

  // A complete installation: the suite's tree, the configuration, the entry, a running service.
  void expectInstalled() {
    const std::set<std::string> suite = {"zrk.exe", "DRX", "Database", "WOT", "GUI", "KTS",
                                         "integrity.json", "integrity.json.minisig"};
    std::set<std::string> installed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(installDir, ec)) installed.insert(entry.path().filename().string());
    EXPECT_EQ(installed, suite);
    expectThePracticesFilesKept();
    EXPECT_TRUE(platform::registry::keyExists(kEntryKey).value_or(false));
    EXPECT_EQ(platform::registry::queryString(kEntryKey, "UninstallString").value_or(""),
              "\"" + (installDir / "zrk.exe").string() + "\" -uninstall");
    EXPECT_TRUE(serviceReaches("RUNNING")) << serviceQuery();
  }

  // Waits (the purge script pauses about ten seconds) until `folder` is gone.
  static bool goneWithin(const fs::path& folder, std::chrono::seconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (!fs::exists(folder)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  std::string config_;
};

constexpr std::string_view kEntryFailed =
    "ZRK-Dienst installieren war nicht erfolgreich: konnte ZRK-Dienst nicht zur Apps- und Featuresliste hinzufügen: ";
constexpr std::string_view kStateUnknown = "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden: ";

// The first case meets a fresh machine (11 steps), every later one the installation its
// predecessor's repair left behind, its service running (13 steps, unless the service cannot
// be queried). The post-install checks of each repair take about a second here (nothing
// outside the machine answers).
TEST_F(PlatformFaultsTest, InstallationsEndWithTheStepsErrorAndTheNextRunRepairs) {
  struct Case {
    Fault fault;
    std::vector<std::string> shown;  // parts of the step's error line, in order
    bool fresh;                      // a first installation: after it nothing of it is left,
                                     // else the earlier installation is back and its service runs
  };
  const Case cases[] = {
      // The service the step has created and started is stopped and removed again; else the
      // next run would meet it, running without an entry, and fail at "existiert bereits".
      {{.name = "a fresh machine whose uninstall list is a file where the key's folder must be",
        .plant = [&] { writeFile(uninstallKey(), ""); },
        .clear = [&] { fs::remove(uninstallKey()); }},
       {"Schritt 11: " + std::string(kEntryFailed) + "create registry key " + entryKey().string() + ": Not a directory"},
       true},
      {{.name = "an entry whose key is read-only",
        .around = [&](const std::string& command) { return inPrivateMounts(readOnly(entryKey()), command); }},
       {"Schritt 13: " + std::string(kEntryFailed) + "open " + entryKey().string() + "/t.", ": Read-only file system"},
       false},
      // The service's state cannot be read: the run ends before its first step and the earlier
      // installation runs on untouched.
      {{.name = "a read-only service database",
        .around = [&](const std::string& command) { return inPrivateMounts(readOnly(serviceDatabase()), command); }},
       {std::string(kStateUnknown) + "sc query: exit status ", "Read-only file system"},
       false},
      {{.name = "a service-control program that cannot be started",
        .around = [&](const std::string& command) {
          return "ZRK_HOST_SC=" + q(dir / "no-sc") + " sh -c " + shellQuote(command);
        }},
       {std::string(kStateUnknown) + "sc query: start " + (dir / "no-sc").string()},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    c.fault.plant();
    auto failed = install(c.fault);
    EXPECT_EQ(failed.exitCode, 16) << failed.output;
    std::size_t at = 0;
    for (const auto& part : c.shown) {
      at = failed.output.find(part, at);
      ASSERT_NE(at, std::string::npos) << "\"" << part << "\" in\n" << failed.output;
    }
    if (c.shown.front().starts_with("Schritt")) {
      EXPECT_THAT(failed.output, HasSubstr("Installation ist mit Exit Code 16 fehlgeschlagen"));
    } else {
      EXPECT_THAT(failed.output, Not(HasSubstr("Schritt 1:")));
    }
    EXPECT_TRUE(c.fresh ? serviceIsGone() : serviceReaches("RUNNING")) << serviceQuery();
    if (c.fresh) {
      EXPECT_EQ(readFile(practiceFile()), "Termine der Praxis");
      EXPECT_FALSE(fs::exists(configDir / "zrk_config.json"));
    } else {
      expectThePracticesFilesKept();
    }
    c.fault.clear();

    auto repaired = install();
    ASSERT_EQ(repaired.exitCode, 0) << repaired.output;
    expectInstalled();
  }
}

// An uninstallation whose purge script cannot be written or started still removes the service
// and the entry and reports success with the error line; the installation folder stays, and the
// next uninstallation or installation works.
TEST_F(PlatformFaultsTest, APurgeScriptThatCannotBeWrittenOrStartedIsReportedAndTheFolderStays) {
  struct Case {
    Fault fault;
    std::string error;  // the text after "Bei der Deinstallation ist ein Fehler aufgetreten: "
    std::string next;   // "-uninstall" or "install"
  };
  const Case cases[] = {
      {{.name = "a folder with content at the script's name",
        .plant = [&] { writeFile(purgeScript() / "inside.txt", "kept"); },
        .clear = [&] { fs::remove_all(purgeScript()); }},
       "remove " + purgeScript().string() + ": Directory not empty", "-uninstall"},
      {{.name = "a shell that cannot be started",
        .around = [&](const std::string& command) { return inPrivateMounts("mount --bind /dev/null /bin/sh", command); }},
       "start /bin/sh: Permission denied", "install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    auto installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    c.fault.plant();
    auto uninstalled = run("-silent -uninstall", c.fault);
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.output;
    const std::string lines = "Das ZRK wird deinstalliert...\nBei der Deinstallation ist ein Fehler aufgetreten: " + c.error +
                              "\nDie Deinstallation des ZRKs war erfolgreich.\n";
    EXPECT_THAT(uninstalled.output, HasSubstr(lines));
    EXPECT_FALSE(platform::registry::keyExists(kEntryKey).value_or(true));
    EXPECT_TRUE(serviceIsGone()) << serviceQuery();
    // Nothing was started that could delete it: it stays under the name the purge gave it.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(installDir.parent_path())) {
      if (entry.path().filename().string().starts_with(installDir.filename().string() + ".zrk-purge-")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::exists(kept[0] / "zrk.exe"));
    expectThePracticesFilesKept();
    c.fault.clear();

    if (c.next == "-uninstall") {
      // Nothing is left to remove; the script of this run deletes the folder left behind.
      auto again = run("-silent -uninstall");
      EXPECT_EQ(again.exitCode, 0) << again.output;
      EXPECT_THAT(again.output, Not(HasSubstr("Bei der Deinstallation ist ein Fehler aufgetreten")));
      EXPECT_TRUE(goneWithin(kept[0], std::chrono::seconds(30)));
    } else {
      auto again = install();
      ASSERT_EQ(again.exitCode, 0) << again.output;
      expectInstalled();
    }
    EXPECT_EQ(readFile(practiceFile()), "Termine der Praxis");
  }
}

}  // namespace
}  // namespace zrk::e2e
