// A failed installation reports itself to the telemetry ingestion stand-in before the
// installer ends, also when the endpoint does not answer.

#ifdef ZRK_HAVE_HTTPLIB

#include <httplib.h>

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ingestion.h"
#include "platform/environment.h"
#include "standin.h"
#include "support/administrator.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

using namespace std::chrono_literals;
using standin::IngestionAnswer;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using zrk::testing::kInstaller;

class TelemetryTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    // The stand-in's ingestion role answers as each case scripts it; the test build of the
    // installer finds it through the stand-in's endpoints file.
    auto created = standin::StandIn::Create({.stateDir = dir / "standin"});
    ASSERT_TRUE(created) << created.error().text();
    standIn_ = std::move(*created);
    role_.registerOn(standIn_->addRole("ingestion", /*tls=*/false));
    ASSERT_TRUE(standIn_->start());
    ASSERT_TRUE(platform::setEnv("ZRK_STANDIN_ENDPOINTS", standIn_->endpointsFile().string()));
    // An installation folder below a plain file can never be made: preparation fails.
    writeFile(dir / "blocker", "a file, not a folder");
    // A folder with foreign content is never emptied: the install steps fail.
    writeFile(dir / "foreign" / "notes.txt", "not the suite's");
  }
  void TearDown() override {
    (void)platform::unsetEnv("ZRK_STANDIN_ENDPOINTS");
    role_.release();
    if (standIn_) standIn_->stop();
  }

  zrk::testing::CommandResult failedSilentInstallation() {
    return installer("-silent -installPath=" + shellQuote((dir / "foreign").string()));
  }
  zrk::testing::CommandResult failedSilentPreparation() {
    return installer("-silent -installPath=" + shellQuote((dir / "blocker" / "ZRK").string()));
  }

  zrk::testing::CommandResult installer(const std::string& arguments) {
    return runCommand("cd " + shellQuote(dir.path().string()) + " && " + shellQuote(kInstaller.string()) + " " +
                      arguments + " 2>&1");
  }

  // Declared first so that it outlives the stand-in's servers that use it.
  standin::IngestionRole role_;
  std::unique_ptr<standin::StandIn> standIn_;
};

TEST_F(TelemetryTest, FailedSilentInstallationIsReportedOnceBeforeTheInstallerEnds) {
  ZRK_SKIP_UNLESS_ADMINISTRATOR();
  struct Case {
    std::string name;
    std::vector<IngestionAnswer> answers;
    std::size_t requests;
    std::string logged;  // a line of the sender in the installer log
  } cases[] = {
      {"accepted at once", {}, 1, ""},
      {"429, then accepted", {IngestionAnswer::refuse(429, "0")}, 2,
       "Diagnostics: ingestion answered 429 Too Many Requests for 1 item(s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = role_.requests().size();
    const auto itemsBefore = role_.items().size();
    role_.script(c.answers);
    auto result = failedSilentInstallation();
    EXPECT_EQ(result.exitCode, 16) << result.output;
    if (!c.logged.empty()) {
      const std::string log = zrk::testing::readFile(machine.configDir() / "zrk_installer.log");
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }

    // Everything arrived while the installer was still running.
    EXPECT_EQ(role_.requests().size() - before, c.requests);
    auto items = role_.items();
    ASSERT_EQ(items.size() - itemsBefore, 1u) << result.output;
    const auto& item = items.back();
    EXPECT_EQ(item["data"]["baseType"], "ExceptionData");
    const std::string message = item["data"]["baseData"]["exceptions"][0]["message"];
    // The folder is refused before the first step, as a failed preparation.
    EXPECT_NE(message.find("Vorbereitung der Installation ist mit Exit Code 16 fehlgeschlagen"), std::string::npos)
        << message;
    const auto& tags = item["tags"];
    EXPECT_EQ(tags["ai.application.ver"], "2026-4-0108");
    EXPECT_EQ(tags["ai.device.osVersion"], "windows");
    EXPECT_EQ(tags["ai.cloud.role"], "ZRK.Installer");
    EXPECT_FALSE(tags["ai.cloud.roleInstance"].get<std::string>().empty());
    const auto& properties = item["data"]["baseData"]["properties"];
    EXPECT_EQ(properties["Context"], "PrepareInstallation");
    EXPECT_EQ(properties["Exit Code"], "16");
    EXPECT_EQ(properties["IsSilent"], "true");
    EXPECT_EQ(properties["IsTestInstallation"], "false");
    EXPECT_EQ(properties["HasNext"], "false");
    EXPECT_EQ(properties["VERTRAGSPARTNERINFORMATIONEN"], "");
    EXPECT_EQ(properties["ARCH"], "amd64");
    EXPECT_EQ(properties["TESTVERSION"], "false");
    EXPECT_EQ(properties["TESTINSTALLATION"], "false");
  }
}

TEST_F(TelemetryTest, UnreachableDataCentreEndpointsAfterAnInstallationAreOneEvent) {
  ZRK_SKIP_UNLESS_ADMINISTRATOR();
  auto result = installer("-silent");
  // The installed service runs until the suite is removed again.
  auto removed = installer("-silent -uninstall");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(removed.exitCode, 0) << removed.output;

  // The data centre's hosts of the development settings never resolve.
  auto items = role_.items();
  ASSERT_EQ(items.size(), 1u) << result.output;
  EXPECT_EQ(items[0]["data"]["baseType"], "EventData");
  EXPECT_EQ(items[0]["data"]["baseData"]["name"], "Post-Install Unerreichbare Endpunkte");
  const auto& properties = items[0]["data"]["baseData"]["properties"];
  EXPECT_EQ(properties["Update"], "update.zrk.invalid");
  EXPECT_EQ(properties["vRIX"], "api.zrk.invalid");
  EXPECT_EQ(properties["Abrechnungsstrecke"], "kts.zrk.invalid");
  EXPECT_EQ(properties["ARCH"], "amd64");
  EXPECT_EQ(properties.size(), 7u) << properties.dump();
}

TEST_F(TelemetryTest, FailedPreparationIsReportedWithItsOwnProperties) {
  ZRK_SKIP_UNLESS_ADMINISTRATOR();
  auto result = failedSilentPreparation();
  EXPECT_EQ(result.exitCode, 16) << result.output;
  auto items = role_.items();
  ASSERT_EQ(items.size(), 1u) << result.output;
  const nlohmann::json expected = {
      {"Context", "PrepareInstallation"}, {"Exit Code", "16"}, {"IsSilent", "true"}, {"IsTestInstallation", "false"},
      {"HasNext", "false"}, {"VERTRAGSPARTNERINFORMATIONEN", ""}, {"ARCH", "amd64"}, {"TESTVERSION", "false"},
      {"TESTINSTALLATION", "false"},
  };
  EXPECT_EQ(items[0]["data"]["baseData"]["properties"], expected);
}

TEST_F(TelemetryTest, SilentEndpointDoesNotHoldTheInstallerBeyondTheBound) {
  ZRK_SKIP_UNLESS_ADMINISTRATOR();  // without them the run ends before it reports anything
  role_.script({IngestionAnswer::hang()});
  const auto start = std::chrono::steady_clock::now();
  auto result = failedSilentInstallation();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitCode, 16) << result.output;
  EXPECT_TRUE(role_.requests().empty());  // the held request has not ended yet
  // The flush bound is 3 s; the rest of the run takes a fraction of a second.
  EXPECT_LT(took, 8s);
}

TEST_F(TelemetryTest, FailedExtractionIsNotReported) {
  auto result = installer("-silent -test -extract=" + shellQuote((dir / "blocker" / "out").string()));
  EXPECT_EQ(result.exitCode, 16) << result.output;
  EXPECT_TRUE(role_.requests().empty());
}

}  // namespace
}  // namespace zrk::e2e

#endif  // ZRK_HAVE_HTTPLIB
