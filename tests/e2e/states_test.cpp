// The leftover states a machine can hold of the suite, and what one run of the built installer
// makes of each: one silent installation ends with a complete installation (tree,
// configuration, running service, entry), one uninstallation with service and entry gone and
// the folders purged. Each row says how to make its state from a complete installation; the
// host's stand-ins of the service manager and the registry are the test machine's own.
// Beside the table: an installation started at any moment after an uninstallation is never
// what its purge deletes, states the installer must not touch, and uninstallations killed at
// random moments.

#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "service/service_handler.h"
#include "support/build_paths.h"
#include "support/command.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::scm::State;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;

constexpr std::string_view kName = "QuenzVeltrana";
const std::set<std::string> kSuite = {"zrk.exe", "DRX", "Database", "WOT", "GUI", "KTS",
                                      "integrity.json", "integrity.json.minisig"};
// The purge's pause in these tests ($ZRK_TEST_PURGE_DELAY of the test flavour).
constexpr auto kShortPurge = 2s;


// Every file below `folder` with a digest of its content, to see that nothing was changed.
std::map<std::string, std::size_t> contentOf(const fs::path& folder) {
  std::map<std::string, std::size_t> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), folder).string()] = std::hash<std::string>{}(readFile(it->path()));
    }
  }
  return files;
}

std::optional<State> serviceState() {
  auto manager = platform::scm::connect();
  if (!manager) return std::nullopt;
  auto service = (*manager)->open(kName);
  if (!service) return std::nullopt;
  auto status = (*service)->queryStatus();
  return status ? std::optional<State>(status->state) : std::nullopt;
}

template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition holds) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return holds();
}

class StatesTest : public InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(zrk::testing::kInstaller)) GTEST_SKIP() << "the installer is not built";
    setEnv("ZRK_TEST_PURGE_DELAY", std::to_string(kShortPurge.count()));
    config_ = configFileWithFreePorts();
    ASSERT_FALSE(config_.empty());
  }

  void TearDown() override {
    wipe();
    InstallRunTest::TearDown();
  }

  zrk::testing::CommandResult install() {
    return runCommand(installerCommand("-silent -configFile=" + q(config_)) + " </dev/null 2>&1");
  }
  zrk::testing::CommandResult uninstall() {
    return runCommand(installerCommand("-silent -uninstall") + " </dev/null 2>&1");
  }

  // A machine without anything of the suite: the service ended and removed (in whatever
  // state), the entry, the folders and the configuration gone.
  void wipe() {
    service::StopWait quick;
    quick.deadline = 3s;
    (void)service::StopServiceForRemoval(kName, platform::scm::connect, quick);
    (void)service::RemoveServiceAndWait(kName, platform::scm::connect, quick);
    (void)platform::registry::deleteKey(kEntryKey);
    std::error_code ec;
    fs::remove_all(installDir.parent_path(), ec);
    for (const auto& entry : fs::directory_iterator(configDir, ec)) fs::remove_all(entry.path(), ec);
  }

  void completeInstallation() {
    auto installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    ASSERT_TRUE(within(15s, [] { return serviceState() == State::Running; }));
  }

  // The suite's service replaced by one that starts `program` as the installation's zrk.exe
  // (or, with `elsewhere`, from another folder), running.
  void serviceOf(const fs::path& program, const fs::path& folder) {
    service::StopWait quick;
    quick.deadline = 3s;
    ASSERT_TRUE(service::StopServiceForRemoval(kName, platform::scm::connect, quick));
    ASSERT_TRUE(service::RemoveServiceAndWait(kName, platform::scm::connect, quick));
    fs::create_directories(folder);
    fs::copy_file(program, folder / "zrk.exe", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(service::ForceInstallService(folder / "zrk.exe", kName));
    ASSERT_TRUE(within(15s, [] { return serviceState() == State::Running; }));
  }

  // A service of the installation that hangs in "stop pending".
  void stuckService() {
    serviceOf(ZRK_STUCK_SERVICE, installDir);
    auto manager = platform::scm::connect();
    auto opened = (*manager)->open(kName);
    ASSERT_TRUE(opened);
    ASSERT_TRUE((*opened)->stop());
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(serviceState(), State::StopPending);
  }

  void stopService() {
    ASSERT_TRUE(service::StopService(kName));
    ASSERT_EQ(serviceState(), State::Stopped);
  }

  void removeService() {
    ASSERT_TRUE(service::StopServiceForRemoval(kName));
    ASSERT_TRUE(service::RemoveServiceAndWait(kName));
  }

  void markServiceForDeletion() {
    auto manager = platform::scm::connect();
    auto opened = (*manager)->open(kName);
    ASSERT_TRUE(opened);
    ASSERT_TRUE((*opened)->remove());
    ASSERT_EQ(serviceState(), State::Running);
  }

  void removeEntry() { ASSERT_TRUE(platform::registry::deleteKey(kEntryKey)); }

  // As a kill while the component archives were unpacked leaves it: some modules, their
  // archives, no integrity files.
  void halfUnpackedFolder() {
    for (const char* gone : {"GUI", "KTS", "WOT", "integrity.json", "integrity.json.minisig"}) {
      fs::remove_all(installDir / gone);
    }
    writeFile(installDir / "GUI.tar", "half an archive");
    writeFile(installDir / "index.json", "{}");
  }

  void expectInstalled(const std::string& output) {
    EXPECT_EQ(zrk::testing::fileNames(installDir), kSuite) << output;
    auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"), nullptr, false);
    EXPECT_EQ(written.is_object() ? written["AppInstallPath"] : nlohmann::json(), installDir.string());
    EXPECT_TRUE(platform::registry::keyExists(kEntryKey).value_or(false));
    EXPECT_TRUE(within(15s, [] { return serviceState() == State::Running; })) << serviceQuery();
    auto info = service::QueryService(kName);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(fs::path(info->executable), installDir / "zrk.exe");
    EXPECT_NE(readFile(installDir / "zrk.exe"), readFile(ZRK_STUCK_SERVICE));
    EXPECT_EQ(purgeLeftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(configDir / "Payload.zrk-staging"));
  }

  // Service and entry gone at once; the folder, what a replace set aside and the purge's own
  // names once the purge has run; the configuration folder stays.
  void expectUninstalled(const std::string& output) {
    EXPECT_FALSE(serviceState().has_value()) << output;
    EXPECT_FALSE(platform::registry::keyExists(kEntryKey).value_or(true)) << output;
    EXPECT_TRUE(within(kShortPurge + 8s, [&] { return !fs::exists(installDir.parent_path()); })) << output;
    EXPECT_FALSE(fs::exists(configDir / "Payload.zrk-staging")) << output;
  }

  // What lies beside the installation folder.
  std::vector<std::string> purgeLeftovers() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(installDir.parent_path(), ec)) {
      if (entry.path() != installDir) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string config_;
};

// One row per state: how to make it from a complete installation.
struct Row {
  std::string name;
  std::function<void()> make;
  // Whether the installation's run is part of the row (the set-aside copy is the replace's).
  bool install = true;
};

TEST_F(StatesTest, OneRunFromEveryLeftoverStateEndsCorrect) {
  const fs::path& folder = installDir;
  const std::vector<Row> rows = {
      {"nothing of the suite", [this] { wipe(); }},
      {"a complete installation", [] {}},
      {"service stopped", [this] { stopService(); }},
      {"service stuck in stop pending", [this] { stuckService(); }},
      {"service marked for deletion, still running", [this] { markServiceForDeletion(); }},
      {"entry without service (a replace that ended after removing it)", [this] { removeService(); }},
      {"service without entry (a run that ended before writing it)", [this] { removeEntry(); }},
      {"service stopped, without entry", [&] {
         stopService();
         removeEntry();
       }},
      {"installation folder gone", [&] { fs::remove_all(folder); }},
      {"installation folder empty, service absent", [&] {
         removeService();
         fs::remove_all(folder);
         fs::create_directories(folder);
       }},
      {"installation folder half unpacked, neither service nor entry", [this] {
         removeService();
         removeEntry();
         halfUnpackedFolder();
       }},
      {"configuration gone", [&] { fs::remove(configDir / "zrk_config.json"); }},
      {"only the folder and the configuration", [this] {
         removeService();
         removeEntry();
       }},
      {"only the entry", [&] {
         removeService();
         fs::remove_all(folder);
         fs::remove(configDir / "zrk_config.json");
       }},
      {"a staging folder a killed run left in the configuration folder", [&] {
         writeFile(configDir / "Payload.zrk-staging" / "KTS.tar.zrk-staging" / "KTS" / "x.dll.zrk-part", "half");
       }},
      {"an earlier installation set aside beside the folder", [&] {
         fs::path setAside = folder;
         setAside += ".zrk-previous";
         fs::copy(folder, setAside, fs::copy_options::recursive);
       },
       false},
  };
  for (const auto& row : rows) {
    for (bool uninstalling : {false, true}) {
      if (!uninstalling && !row.install) continue;
      SCOPED_TRACE(row.name + (uninstalling ? ": uninstall" : ": install"));
      wipe();
      completeInstallation();
      if (HasFatalFailure()) return;
      row.make();
      if (HasFatalFailure()) return;
      if (uninstalling) {
        auto removed = uninstall();
        EXPECT_EQ(removed.exitCode, 0) << removed.output;
        expectUninstalled(removed.output);
      } else {
        auto installed = install();
        EXPECT_EQ(installed.exitCode, 0) << installed.output;
        expectInstalled(installed.output);
      }
    }
  }
}

// States the installer must leave as they are: a service of the suite's name that starts
// another program, and a service whose state cannot be read. Both runs end with 16 before
// their first change.
TEST_F(StatesTest, AServiceThatIsNotOursOrCannotBeReadIsNeverTouched) {
  const fs::path other = dir / "Fremd" / "Programm";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another program's service of the name, without entry",
       [&] {
         serviceOf(zrk::testing::kBinaryDir / "tools" / "zrk-shell" / "zrk.exe", other);
         removeEntry();
       },
       "Der Dienst QuenzVeltrana gehört nicht zu dieser ZRK-Installation: er startet '" + (other / "zrk.exe").string() +
           "'."},
      {"an sc that cannot be started", [this] { setEnv("ZRK_HOST_SC", "/nonexistent/zrk-sc"); },
       "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden: sc query: start /nonexistent/zrk-sc: "},
      {"an sc that answers neither a state nor that the service does not exist",
       [this] {
         const fs::path odd = dir / "odd-sc";
         writeFile(odd, "#!/bin/sh\necho '[SC] OpenSCManager FAILED 1722:'\necho 'The RPC server is unavailable.'\nexit 5\n");
         fs::permissions(odd, fs::perms::owner_all);
         setEnv("ZRK_HOST_SC", odd.string());
       },
       "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden: sc query: exit status 5: [SC] "
       "OpenSCManager FAILED 1722:"},
  };
  for (const auto& c : cases) {
    for (bool uninstalling : {false, true}) {
      SCOPED_TRACE(c.name + (uninstalling ? ": uninstall" : ": install"));
      setEnv("ZRK_HOST_SC", zrk::testing::kSc.string());
      wipe();
      completeInstallation();
      if (HasFatalFailure()) return;
      c.make();
      if (HasFatalFailure()) return;
      const auto before = contentOf(installDir);
      const auto configBefore = readFile(configDir / "zrk_config.json");
      const bool entryBefore = platform::registry::keyExists(kEntryKey).value_or(false);
      auto run = uninstalling ? uninstall() : install();
      EXPECT_EQ(run.exitCode, 16) << run.output;
      EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
      EXPECT_EQ(serviceState(), State::Running);
      EXPECT_EQ(platform::registry::keyExists(kEntryKey).value_or(false), entryBefore);
      EXPECT_TRUE(contentOf(installDir) == before) << run.output;
      EXPECT_EQ(readFile(configDir / "zrk_config.json"), configBefore);
      std::this_thread::sleep_for(kShortPurge + 1s);
      EXPECT_TRUE(contentOf(installDir) == before) << "no purge was started";
    }
  }
}

// An installation started at any moment after an uninstallation has ended is never what the
// uninstallation's purge deletes. The moments follow 0, 2, 5, 9 and 12 seconds of the real
// ten-second pause on the short pause of the tests; one row waits the real pause.
TEST_F(StatesTest, AnInstallationAfterAnUninstallationIsNeverPurged) {
  struct Case {
    std::chrono::seconds pause;
    std::chrono::milliseconds installAfter;
  };
  const Case cases[] = {{kShortPurge, 0ms},    {kShortPurge, 400ms},  {kShortPurge, 1000ms},
                        {kShortPurge, 1800ms}, {kShortPurge, 2400ms}, {10s, 9000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.installAfter.count()) + " ms after, pause " + std::to_string(c.pause.count()) + " s");
    setEnv("ZRK_TEST_PURGE_DELAY", std::to_string(c.pause.count()));
    wipe();
    completeInstallation();
    if (HasFatalFailure()) return;
    auto removed = uninstall();
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    std::this_thread::sleep_for(c.installAfter);
    auto installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    // Long after the purge has run, the new installation is whole.
    std::this_thread::sleep_for(c.pause + 3s);
    expectInstalled(installed.output);
  }
}

// The list of installed programs starts the uninstallation as the installation's own zrk.exe
// (here the installer is put at the shell's path), and a console may have the installation
// folder as its current folder: the program moves itself into a purge folder of its own, which
// the purge deletes with the rest once the program has ended. (The host renames a folder that
// holds a running program; the refusal that Windows makes of it is the unit tests'.)
TEST_F(StatesTest, AnUninstallationStartedFromTheInstallationFolderPurgesItselfToo) {
  completeInstallation();
  if (HasFatalFailure()) return;
  // A new file at the name: the running shell keeps its own.
  fs::copy_file(zrk::testing::kInstaller, installDir / "zrk.exe.new");
  fs::rename(installDir / "zrk.exe.new", installDir / "zrk.exe");
  auto removed = runCommand("cd " + q(installDir) + " && exec " + q(installDir / "zrk.exe") +
                            " -silent -uninstall </dev/null 2>&1");
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_EQ(removed.output.find("Fehler"), std::string::npos) << removed.output;
  EXPECT_FALSE(fs::exists(installDir));
  std::vector<std::set<std::string>> purgeFolders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(installDir.parent_path(), ec)) {
    purgeFolders.push_back(zrk::testing::fileNames(entry.path()));
  }
  EXPECT_EQ(purgeFolders.size(), 2u);
  EXPECT_EQ(std::ranges::count(purgeFolders, std::set<std::string>{"zrk.exe"}), 1) << removed.output;
  expectUninstalled(removed.output);
}

// An uninstallation killed at a random moment: the next one ends with service and entry gone
// and every folder purged. $ZRK_TEST_UNINSTALL_KILLS sets the number of kills (3 by default).
TEST_F(StatesTest, AnUninstallationKilledAtARandomMomentIsCompletedByTheNext) {
  int kills = 3;
  if (auto wanted = platform::getEnv("ZRK_TEST_UNINSTALL_KILLS"); wanted && !wanted->empty()) kills = std::stoi(*wanted);
  std::mt19937 random(std::random_device{}());
  // An uninstallation of a running suite takes about half a second here.
  std::uniform_int_distribution<int> moment(0, 450);
  int interrupted = 0;
  for (int kill = 0; kill < kills; ++kill) {
    const int ms = moment(random);
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    wipe();
    completeInstallation();
    if (HasFatalFailure()) return;
    const std::string script = installerCommand("-silent -uninstall") + " >/dev/null 2>&1 </dev/null & pid=$!\n" +
                               "sleep " + std::to_string(ms / 1000.0) + "\nkill -KILL $pid 2>/dev/null; wait $pid; echo $?";
    auto killed = runCommand("sh -c " + shellQuote(script));
    if (killed.output.starts_with("137")) ++interrupted;
    auto again = uninstall();
    EXPECT_EQ(again.exitCode, 0) << again.output;
    expectUninstalled(again.output);
  }
  std::cout << "[ kills    ] " << kills << " uninstallations killed, " << interrupted << " of them before their end\n";
}

}  // namespace
}  // namespace zrk::e2e
