// Replacements that fail or are killed: the earlier suite comes back whole and running, and
// the run after a kill always ends in a complete installation. The failing payloads are the
// demo payload's members repacked and signed anew with the development key, with one
// component spoiled, so that only the installer's own checks can notice.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/install_run.h"
#include "e2e/payload_installer.h"
#include "e2e/shell_words.h"
#include "e2e/tampered_installer.h"
#include "platform/registry.h"
#include "support/build_paths.h"
#include "support/command.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using zrk::testing::kDemoPayload;
using zrk::testing::kDevKey;
using zrk::testing::kPayloadTool;
using zrk::testing::kUnembedded;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;


const std::string kRestored = "Die vorherige Installation wurde wiederhergestellt und läuft wieder.";
// The component archives in the order the installer unpacks them; the fourth is refused.
constexpr const char* kFourthComponent = "KTS.tar";

// Every file and folder below `folder` with its content, by relative path.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[fs::relative(entry.path(), folder).generic_string()] =
        entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
  }
  return files;
}

// The names a run of the installer makes for itself beside or inside the suite's folders.
std::vector<std::string> ownLeftovers(const std::vector<fs::path>& roots) {
  std::vector<std::string> found;
  for (const auto& root : roots) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      for (const char* mark : {".zrk-staging", ".zrk-part", ".zrk-previous", ".zrk-discard", "zrk_rollback.json"}) {
        if (contains(name, mark)) found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

class RollbackInstallTest : public InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(kUnembedded) || !fs::exists(kDemoPayload)) GTEST_SKIP() << "the installer is built without the demo payload";
    if (runCommand("command -v tar >/dev/null && minisign -v >/dev/null 2>&1").exitCode != 0) {
      GTEST_SKIP() << "GNU tar or minisign is not installed";
    }
    config = configFileWithFreePorts();
    ASSERT_FALSE(config.empty());
  }

  zrk::testing::CommandResult install(const fs::path& installer = zrk::testing::kInstaller, const std::string& options = "") {
    return runCommand("cd " + q(dir.path()) + " && " + q(installer) + " -silent -configFile=" + q(config) + " " +
                      options + " </dev/null 2>&1");
  }

  // An installer whose payload is the demo payload's members in `dir/name` after `spoil` has
  // changed them, packed by GNU tar and signed with the development key.
  fs::path installerWith(const std::string& name, const std::function<void(const fs::path& members)>& spoil) {
    const fs::path work = dir / name;
    const fs::path members = work / "members";
    fs::create_directories(members);
    auto unpacked = runCommand("tar -xzf " + q(kDemoPayload) + " -C " + q(members) + " 2>&1");
    EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output;
    spoil(members);
    const fs::path payload = work / "payload.tar.gz";
    const fs::path signature = work / "payload.tar.gz.minisig";
    auto packed = packPayload(members, payload);
    EXPECT_EQ(packed.exitCode, 0) << packed.output;
    auto signed_ = runCommand(q(kPayloadTool) + " sign --key " + q(kDevKey) + " --out " + q(signature) + " " + q(payload) + " 2>&1");
    EXPECT_EQ(signed_.exitCode, 0) << signed_.output;
    return installerCarrying(work / "zrk-installer", payload, signature);
  }

  // A payload whose fourth component has one bit flipped: its signature does not hold (402).
  fs::path refusedInstaller() {
    const fs::path work = dir / "refused";
    unpackDemoPayload(work / "members");
    return installerWithFlippedComponent(work, work / "members", kFourthComponent);
  }

  // A payload whose shell is a folder: the service is created but cannot start (705).
  fs::path unstartableInstaller() {
    return installerWith("unstartable", [](const fs::path& members) {
      const fs::path shell = members / "shell";
      writeFile(shell / "zrk.exe" / "readme.txt", "not a program");
      auto packed = runCommand("cd " + q(shell) + " && tar --format=ustar -cf " + q(members / "zrk.exe.tar") +
                               " zrk.exe && " + q(kPayloadTool) + " sign --key " + q(kDevKey) + " --out " +
                               q(members / "zrk.exe.tar.minisig") + " " + q(members / "zrk.exe.tar") + " 2>&1");
      EXPECT_EQ(packed.exitCode, 0) << packed.output;
      fs::remove_all(shell);
    });
  }

  // The earlier suite a replacement finds: installed and running.
  void installTheEarlierSuite() {
    auto first = install();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_TRUE(serviceReaches("RUNNING")) << serviceQuery();
  }

  // What the earlier suite is made of: its folder, its configuration and the updater's files.
  struct Snapshot {
    std::map<std::string, std::string> folder, update;
    std::string config, schema;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const {
    return {tree(installDir), tree(configDir / "Update"), readFile(configDir / "zrk_config.json"),
            readFile(configDir / "zrk_config.schema.json")};
  }

  // The complete installation of the demo suite: files, configuration, running service, entry.
  void expectTheSuiteInstalled(const Snapshot& reference) {
    EXPECT_TRUE(snapshot() == reference) << "the suite's files or configuration differ";
    EXPECT_TRUE(serviceReaches("RUNNING")) << serviceQuery();
    EXPECT_EQ(platform::registry::queryString(kEntryKey, "DisplayIcon").value_or(""), (installDir / "zrk.exe").string());
    EXPECT_EQ(ownLeftovers({machine.programFiles(), machine.programData()}), std::vector<std::string>{});
  }

  // A replacement killed with SIGKILL after `ms` milliseconds; prints its exit status.
  std::string killScript(long ms) const {
    return "cd " + q(dir.path()) + " && " + q(zrk::testing::kInstaller) + " -silent -configFile=" + q(config) +
           " >/dev/null 2>&1 </dev/null & pid=$!; sleep " + std::to_string(ms / 1000.0) +
           "; kill -KILL $pid 2>/dev/null; wait $pid; echo $?";
  }

  std::string config;
};

TEST_F(RollbackInstallTest, AReplacementWhoseFourthComponentIsRefusedPutsTheEarlierSuiteBackRunning) {
  ASSERT_NO_FATAL_FAILURE(installTheEarlierSuite());
  const Snapshot earlier = snapshot();

  auto refused = install(refusedInstaller());
  EXPECT_EQ(refused.exitCode, 16) << refused.output;
  const auto failedAt = refused.output.find("Assets entpacken und validieren war nicht erfolgreich: konnte die Signatur der Datei '" +
                                            (installDir / kFourthComponent).string() + "' nicht prüfen");
  const auto endAt = refused.output.find("Installation ist mit Exit Code 16 fehlgeschlagen");
  const auto restoredAt = refused.output.find(kRestored);
  ASSERT_NE(failedAt, std::string::npos) << refused.output;
  EXPECT_LT(failedAt, endAt) << refused.output;
  EXPECT_LT(endAt, restoredAt) << refused.output;
  expectTheSuiteInstalled(earlier);
}

TEST_F(RollbackInstallTest, AReplacementWhoseServiceCannotStartPutsTheEarlierSuiteBackRunning) {
  ASSERT_NO_FATAL_FAILURE(installTheEarlierSuite());
  const Snapshot earlier = snapshot();

  auto failed = install(unstartableInstaller());
  EXPECT_EQ(failed.exitCode, 16) << failed.output;
  EXPECT_TRUE(contains(failed.output, "konnte ZRK-Dienst nicht installieren: Kann QuenzVeltrana-Service nicht automatisch starten"))
      << failed.output;
  EXPECT_TRUE(contains(failed.output, kRestored)) << failed.output;
  expectTheSuiteInstalled(earlier);
}

TEST_F(RollbackInstallTest, AReplacementCancelledAfterUnpackingPutsTheEarlierSuiteBackRunning) {
  ASSERT_NO_FATAL_FAILURE(installTheEarlierSuite());
  const Snapshot earlier = snapshot();

  // SIGTERM once step 7 ("Payload-Datei entpacken") has reported: the run ends before step 8.
  const fs::path log = dir / "cancelled.log";
  const std::string script = "cd " + q(dir.path()) + " && " + q(zrk::testing::kInstaller) + " -silent -configFile=" +
                             q(config) + " > " + q(log) + " 2>&1 </dev/null & pid=$!\n" +
                             "while kill -0 $pid 2>/dev/null && ! grep -q '^Schritt 7:' " + q(log) +
                             "; do sleep 0.002; done\nkill -TERM $pid; wait $pid; echo $?";
  const auto cancelled = runCommand("sh -c " + shellQuote(script));
  const std::string output = readFile(log);
  EXPECT_EQ(cancelled.output, "1\n") << output;
  const auto endAt = output.find("Installation vom Benutzer abgebrochen");
  ASSERT_NE(endAt, std::string::npos) << output;
  EXPECT_NE(output.find(kRestored, endAt), std::string::npos) << output;
  expectTheSuiteInstalled(earlier);
}

TEST_F(RollbackInstallTest, ARefusedReplacementIntoAnotherFolderPutsTheEarlierSuiteBackInItsOwn) {
  auto first = install();
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const Snapshot earlier = snapshot();
  const fs::path elsewhere = machine.programFiles() / "Praxis ZRK";

  auto refused = install(refusedInstaller(), "-installPath=" + q(elsewhere));
  EXPECT_EQ(refused.exitCode, 16) << refused.output;
  EXPECT_TRUE(contains(refused.output, (elsewhere / kFourthComponent).string())) << refused.output;
  EXPECT_TRUE(contains(refused.output, kRestored)) << refused.output;
  EXPECT_FALSE(fs::exists(elsewhere));
  expectTheSuiteInstalled(earlier);
}

TEST_F(RollbackInstallTest, ARefusedFreshInstallationLeavesNothingBehind) {
  auto refused = install(refusedInstaller());
  EXPECT_EQ(refused.exitCode, 16) << refused.output;
  EXPECT_TRUE(contains(refused.output, "Die Dateien der abgebrochenen Installation wurden entfernt.")) << refused.output;
  EXPECT_FALSE(fs::exists(installDir));
  EXPECT_FALSE(fs::exists(configDir / "Update"));
  EXPECT_FALSE(fs::exists(configDir / "zrk_config.json"));
  EXPECT_FALSE(platform::registry::keyExists(kEntryKey).value_or(true));
  EXPECT_EQ(ownLeftovers({machine.programFiles(), machine.programData()}), std::vector<std::string>{});
}

// How many random kills: ZRK_E2E_REPLACE_KILLS (the full table is 40), a few by default.
int killCount() {
  const char* set = std::getenv("ZRK_E2E_REPLACE_KILLS");
  return set ? std::atoi(set) : 4;
}

// Replacements killed (SIGKILL) at random moments of their run, not only between steps. After
// each kill one further run must end in the complete installation; after every other kill that
// run is first one whose payload is refused, which must put the earlier suite back running.
TEST_F(RollbackInstallTest, ReplacementsKilledAtRandomMomentsAreFinishedOrUndoneByTheNextRun) {
  auto first = install();
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const Snapshot reference = snapshot();
  const fs::path refused = refusedInstaller();

  // The length of an undisturbed replacement bounds the moments of the kills.
  const auto started = std::chrono::steady_clock::now();
  auto timed = install();
  ASSERT_EQ(timed.exitCode, 0) << timed.output;
  const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, length.count());
  const int kills = killCount();
  int landed = 0;
  // A moment after the run has ended kills nothing: such tries do not count.
  int tries = 0;
  for (int kill = 0; landed < kills && tries < 4 * kills; ++kill, ++tries) {
    const long at = moment(random);
    SCOPED_TRACE("try " + std::to_string(tries + 1) + ", " + std::to_string(landed) + " of " + std::to_string(kills) +
                 " kills landed, after " + std::to_string(at) + " ms (seed " + std::to_string(seed) + ")");
    const auto killed = runCommand("sh -c " + shellQuote(killScript(at)) + " 2>/dev/null");
    // 137: killed; 0: the run had ended before.
    if (killed.output == "137\n") ++landed;
    if (kill % 2 == 1) {
      auto undone = install(refused);
      EXPECT_EQ(undone.exitCode, 16) << undone.output;
      EXPECT_TRUE(contains(undone.output, kRestored)) << undone.output;
      expectTheSuiteInstalled(reference);
    }
    auto again = install();
    ASSERT_EQ(again.exitCode, 0) << "killed run: " << killed.output << "\n" << again.output;
    expectTheSuiteInstalled(reference);
    auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"));
    EXPECT_EQ(written["AppInstallPath"], installDir.string());
  }
  std::cout << landed << " kills landed in " << tries << " tries within " << length.count() << " ms\n";
  EXPECT_EQ(landed, kills);
}

}  // namespace
}  // namespace zrk::e2e
