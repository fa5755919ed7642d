// What deployment tools rely on: the run's record beside the installer log after every way a
// run ends, and the package-manager manifest whose switches install the suite and whose
// installed-programs entry is the one the installer writes.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "e2e/tampered_installer.h"
#include "platform/registry.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/schema_validator.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;


const fs::path kResultSchema = zrk::testing::kRepoDir / "src" / "installer" / "zrk_installer_result.schema.json";

class DeploymentTest : public InstallRunTest {
 protected:
  fs::path resultFile() const { return configDir / "zrk_installer_result.json"; }

  // Runs `installer` with `options` and sends SIGTERM once its output has a line starting
  // with `mark`; the exit code.
  int runStoppedAt(const std::string& options, const std::string& mark) {
    const fs::path log = dir / "stopped.log";
    const std::string script = q(kInstaller) + " " + options + " > " + q(log) + " 2>&1 </dev/null & pid=$!\n" +
                               "while kill -0 $pid 2>/dev/null && ! grep -q " + shellQuote("^" + mark) + " " + q(log) +
                               "; do sleep 0.002; done\nkill -TERM $pid 2>/dev/null; wait $pid\n";
    return runCommand("cd " + q(dir.path()) + " && sh -c " + shellQuote(script)).exitCode;
  }
};

// Each way a run ends leaves a record of its own that matches the schema; the version block
// leaves the last one alone.
TEST_F(DeploymentTest, EveryWayARunEndsLeavesItsRecord) {
  if (auto missing = zrk::testing::draft07ValidatorMissing(); !missing.empty()) GTEST_SKIP() << missing;
  if (!fs::exists(zrk::testing::kUnembedded) || runCommand("minisign -v >/dev/null 2>&1").exitCode != 0) {
    GTEST_SKIP() << "needs the installer without payload and minisign";
  }
  const std::string config = configFileWithFreePorts();
  ASSERT_FALSE(config.empty());
  const fs::path practice = dir / "Praxisdaten";
  writeFile(practice / "patients.db", "data");
  unpackDemoPayload(dir / "members");
  const fs::path tampered = installerWithFlippedComponent(dir.path(), dir / "members", "KTS.tar");
  const fs::path extracted = dir / "Entpackt";

  struct Case {
    std::string label;
    std::function<int()> run;
    int exitCode;
    std::string mode;
    json failedStep;
    std::string error;  // the start of the recorded error; empty: none
    std::optional<fs::path> installPath;
    bool restored = false;  // an earlier installation was put back
  };
  const std::string silent = "-silent -configFile=" + q(config);
  auto installer = [&](const fs::path& program, const std::string& options) {
    return [&, program, options] {
      return runCommand("cd " + q(dir.path()) + " && " + q(program) + " " + options + " </dev/null >/dev/null 2>&1")
          .exitCode;
    };
  };
  const std::vector<Case> cases = {
      {"a malformed command line", installer(kInstaller, "-silent -bogus"), 2, "unknown", nullptr,
       "unbekannte Option: -bogus", std::nullopt},
      // Refused before any step, so that nothing changes: a failed preparation.
      {"a folder of other data", installer(kInstaller, silent + " -installPath=" + q(practice)), 16, "install",
       {{"name", "Vorbereitung der Installation"}, {"code", 16}},
       "Vorbereitung der Installation ist mit Exit Code 16 fehlgeschlagen: Der Installationsordner wird nicht geleert",
       std::nullopt},
      {"a refused component", installer(tampered, silent), 16, "install",
       {{"name", "Assets entpacken und validieren"}, {"code", 402}},
       "Schritt 7: Assets entpacken und validieren war nicht erfolgreich: ", installDir},
      {"a stopped extraction",
       [&] {
         // A run that finished before the signal came is repeated.
         int exitCode = 0;
         for (int attempt = 0; attempt < 5 && exitCode != 1; ++attempt) {
           fs::remove_all(extracted);
           exitCode = runStoppedAt("-silent -test -extract=" + q(extracted), "Schritt 1:");
         }
         return exitCode;
       },
       1, "extract", nullptr, "Extraktion vom Benutzer abgebrochen", extracted},
      {"a fresh installation", installer(kInstaller, silent), 0, "install", nullptr, "", installDir},
      {"a refused replacement", installer(tampered, silent), 16, "install",
       {{"name", "Assets entpacken und validieren"}, {"code", 402}},
       "Schritt 9: Assets entpacken und validieren war nicht erfolgreich: ", installDir, true},
  };
  std::vector<fs::path> records;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    ASSERT_EQ(c.run(), c.exitCode);
    ASSERT_TRUE(fs::exists(resultFile()));
    const json record = json::parse(readFile(resultFile()));
    EXPECT_EQ(record["mode"], c.mode);
    EXPECT_EQ(record["exitCode"], c.exitCode);
    EXPECT_EQ(record["failedStep"], c.failedStep);
    if (c.error.empty()) {
      EXPECT_TRUE(record["error"].is_null()) << record;
    } else {
      EXPECT_TRUE(record["error"].get<std::string>().starts_with(c.error)) << record;
    }
    EXPECT_EQ(record["installPath"], c.installPath ? json(c.installPath->string()) : json(nullptr));
    EXPECT_EQ(record["suiteVersion"], "2026-4-0108");
    EXPECT_EQ(record["restoredEarlierInstallation"], c.restored);
    EXPECT_LE(record["startTime"].get<std::string>(), record["endTime"].get<std::string>());
    EXPECT_GE(record["startTime"].get<std::string>(), fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", before));
    // Replaced in one piece: no temporary file stays beside it.
    for (const auto& entry : fs::directory_iterator(configDir)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("zrk_installer_result.json.")) << entry.path();
    }
    records.push_back(dir / ("record-" + std::to_string(records.size()) + ".json"));
    fs::copy_file(resultFile(), records.back());
  }
  EXPECT_EQ(readFile(practice / "patients.db"), "data");

  const std::string last = readFile(resultFile());
  ASSERT_EQ(runCommand(q(kInstaller) + " -v >/dev/null").exitCode, 0);
  EXPECT_EQ(readFile(resultFile()), last);

  std::string expected = "schema: ok\n";
  for (const auto& record : records) expected += record.filename().string() + ": valid\n";
  EXPECT_EQ(zrk::testing::validateDraft07(kResultSchema, records), expected);
}

// The manifest's switches install into a folder with a blank and an umlaut, and the entry
// written is the manifest's, with the uninstall commands of that folder.
TEST_F(DeploymentTest, TheManifestsSwitchesInstallTheEntryItNames) {
  if (auto missing = zrk::testing::yamlReaderMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const fs::path manifests = dir / "manifests";
  auto made = runCommand(q(zrk::testing::kPayloadTool) + " manifest --installer " + q(kInstaller) +
                         " --url https://download.quenz.invalid/zrk-installer.exe --out " + q(manifests) + " 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto read = zrk::testing::yamlToJson(manifests / "QUENZ.Veltrana.installer.yaml", dir / "installer.json");
  ASSERT_EQ(read.exitCode, 0) << read.output;
  const json manifest = json::parse(readFile(dir / "installer.json"));
  const json& switches = manifest["InstallerSwitches"];
  const json& entry = manifest["AppsAndFeaturesEntries"][0];

  // The command line as the package manager builds it: installer, silent switch, the location
  // switch with its token replaced.
  const fs::path folder = machine.programFiles() / "Praxis Übung" / "ZRK Suite";
  std::string location = switches["InstallLocation"];
  location.replace(location.find("<INSTALLPATH>"), 13, folder.string());
  const std::string config = configFileWithFreePorts();
  ASSERT_FALSE(config.empty());
  auto installed = runCommand("cd " + q(dir.path()) + " && " + q(kInstaller) + " " +
                              switches["Silent"].get<std::string>() + " " + location + " -configFile=" + q(config) +
                              " </dev/null 2>&1");
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_TRUE(fs::exists(folder / "zrk.exe"));

  auto value = [&](const std::string& name) {
    auto read = platform::registry::queryString(kEntryKey, name);
    return read ? *read : "<" + read.error().text() + ">";
  };
  EXPECT_EQ(value("DisplayName"), entry["DisplayName"].get<std::string>());
  EXPECT_EQ(value("Publisher"), entry["Publisher"].get<std::string>());
  EXPECT_EQ(value("DisplayVersion"), entry["DisplayVersion"].get<std::string>());
  EXPECT_EQ(value("InstallLocation"), folder.string());
  const std::string uninstall = "\"" + (folder / "zrk.exe").string() + "\" -uninstall";
  EXPECT_EQ(value("UninstallString"), uninstall);
  EXPECT_EQ(value("QuietUninstallString"), uninstall + " -silent");
  // The default folder the manifest names is the installer's default on this machine.
  std::string defaultLocation = manifest["InstallationMetadata"]["DefaultInstallLocation"];
  defaultLocation.replace(0, std::string("%ProgramFiles%").size(), machine.programFiles().string());
  std::replace(defaultLocation.begin(), defaultLocation.end(), '\\', '/');
  EXPECT_EQ(defaultLocation, installDir.string());
}

}  // namespace
}  // namespace zrk::e2e
