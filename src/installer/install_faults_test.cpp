#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_suite.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "installer/install_mode.h"
#include "installer/prepare_installation.h"
#include "installer/test_installation.h"
#include "payload/embedded.h"
#include "suite_builder.h"

namespace zrk::installer {
namespace {

using zrk::testing::readFile;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using testing::text;

// Whole install runs over an earlier installation, each with one operation of the service
// handler or of the installed-programs entry failing, then again with the fault gone.
class InstallFaultsTest : public testing::InstallationTest {
 protected:
  InstallFaultsTest() {
    payloadtool::DemoOptions demo;
    demo.outDir = suite;
    demo.size = 200'000;
    EXPECT_TRUE(payloadtool::generateDemoSuite(demo));
    payloadtool::BuildOptions build;
    build.suiteDir = suite;
    build.output = payload;
    build.key = key;
    build.timestamp = 1767139200;
    build.version = "2026-4-0108";
    auto built = payloadtool::buildPayload(build);
    EXPECT_TRUE(built) << built.error().text();
  }

  // One silent installer run on the current machine: preparation, then the step list.
  // Returns the step list's own code and error text.
  std::pair<int, std::string> install() {
    nextRun();
    silent();
    inst->Args.ExecuteSuccessChecks = false;
    inst->MinisignPK = key.publicKey();
    inst->PayloadSignature = readFile(payload.string() + ".minisig");
    inst->PayloadFileSystem = std::make_shared<payload::PayloadFileSystem>(
        payload, std::vector<payload::EmbeddedEntry>{{inst->PayloadPath, 0, fs::file_size(payload)}});
    if (int prepared = PrepareInstallation(*inst, "", "", 0); prepared != kPrepared) return {prepared, "preparation"};
    SetupInstallSteps(*inst);
    auto [code, error] = inst->steps->Do(base::Context(), "Installation");
    return {code, error ? error->text() : ""};
  }

  // Every file of the suite lies in the installation folder with its content.
  void expectInstalledTree() {
    for (const auto& entry : fs::recursive_directory_iterator(suite)) {
      if (!entry.is_regular_file()) continue;
      const auto rel = entry.path().lexically_relative(suite);
      EXPECT_TRUE(fs::is_regular_file(installDir / rel) && readFile(installDir / rel) == readFile(entry.path()))
          << rel.generic_string();
    }
  }

  const payloadtool::SecretKey key = *payloadtool::generateSecretKey();
  const fs::path suite = dir / "suite";
  const fs::path payload = dir / "payload.tar.gz";
};

TEST_F(InstallFaultsTest, AFailingServiceOrEntryEndsWithItsCodeKeepsThePracticesFilesAndTheNextRunInstalls) {
  struct Case {
    std::string operation;
    std::string cause;
    int code;
    std::string message;  // the step's error text after "Schritt n: "
  };
  const Case cases[] = {
      {"stop", "timeout waiting for service to go to state=1", kExitServiceStop,
       "ZRK-Dienst stoppen war nicht erfolgreich: timeout waiting for service to go to state=1"},
      {"uninstall", "DeleteService: Zugriff verweigert", kExitServiceUninstall,
       "ZRK-Dienst deinstallieren war nicht erfolgreich: konnte ZRK-Dienst nicht deinstallieren: "
       "DeleteService: Zugriff verweigert"},
      {"install", "Konnte QuenzVeltrana-Service nicht installieren: CreateService: Zugriff verweigert",
       kExitServiceInstall,
       "ZRK-Dienst installieren war nicht erfolgreich: konnte ZRK-Dienst nicht installieren: "
       "Konnte QuenzVeltrana-Service nicht installieren: CreateService: Zugriff verweigert"},
      {"start", "Kann QuenzVeltrana-Service nicht automatisch starten: StartService: Zeitüberschreitung",
       kExitServiceInstall,
       "ZRK-Dienst installieren war nicht erfolgreich: konnte ZRK-Dienst nicht installieren: "
       "Kann QuenzVeltrana-Service nicht automatisch starten: StartService: Zeitüberschreitung"},
      {"add entry", "RegCreateKeyEx: Zugriff verweigert", kExitAppsAndFeatures,
       "ZRK-Dienst installieren war nicht erfolgreich: konnte ZRK-Dienst nicht zur Apps- und Featuresliste "
       "hinzufügen: RegCreateKeyEx: Zugriff verweigert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    freshMachine();
    earlierInstallation(/*running=*/true);
    writeFile(configDir / "praxis_notizen.txt", "Termine der Praxis");
    const auto config = configDir / "zrk_config.json";
    services.failures = {{c.operation, base::Error(c.cause)}};

    auto [code, message] = install();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(processExitCode(code), kExitFailure);
    EXPECT_TRUE(message.starts_with("Schritt ") && message.ends_with(c.message)) << message;
    EXPECT_TRUE(mh->shown("error", message)) << message;
    EXPECT_EQ(readFile(configDir / "praxis_notizen.txt"), "Termine der Praxis");
    ASSERT_TRUE(fs::is_regular_file(config));
    auto kept = nlohmann::json::parse(readFile(config));
    EXPECT_EQ(kept["AppInstallPath"], text(installDir));
    EXPECT_EQ(kept["FrontendPort"], 23330);
    EXPECT_EQ(kept["BackendPort"], 23340);

    services.failures.clear();
    auto [again, error] = install();
    ASSERT_EQ(again, kExitSuccess) << error;
    expectInstalledTree();
    EXPECT_TRUE(services.serviceExists);
    EXPECT_TRUE(services.serviceRunning);
    ASSERT_TRUE(services.entry);
    EXPECT_EQ(services.entry->UninstallString, "\"" + text(installDir / "zrk.exe") + "\" -uninstall");
    EXPECT_EQ(readFile(configDir / "praxis_notizen.txt"), "Termine der Praxis");
    EXPECT_EQ(nlohmann::json::parse(readFile(config))["FrontendPort"], 23330);
  }
}

// On a machine without an earlier installation a service left behind without its entry would
// make every later run fail at "existiert bereits"; the failing step removes what it created.
TEST_F(InstallFaultsTest, AFirstInstallationWhoseServiceCannotStartOrBeListedIsInstalledByTheNextRun) {
  for (const std::string operation : {"start", "add entry"}) {
    SCOPED_TRACE(operation);
    freshMachine();
    services.failures = {{operation, base::Error("Zugriff verweigert")}};
    auto [code, message] = install();
    EXPECT_EQ(processExitCode(code), kExitFailure) << message;
    EXPECT_FALSE(services.serviceExists);
    EXPECT_FALSE(services.entry);

    services.failures.clear();
    auto [again, error] = install();
    ASSERT_EQ(again, kExitSuccess) << error;
    EXPECT_TRUE(services.serviceExists);
    EXPECT_TRUE(services.serviceRunning);
    EXPECT_TRUE(services.entry);
  }
}

// A service that is still starting refuses the stop control, and deleted without a stop it
// would run on with its name taken: the step asks again, with a pause, until it stops.
TEST_F(InstallFaultsTest, AServiceStartedByTheFailingStepIsStoppedBeforeItIsRemoved) {
  services.failures = {{"add entry", base::Error("Zugriff verweigert")}};
  services.stopsRefused = 2;
  auto [code, message] = install();
  EXPECT_EQ(code, kExitAppsAndFeatures) << message;
  const std::vector<std::string> tail(services.calls.end() - 5, services.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"add entry", "stop QuenzVeltrana", "stop QuenzVeltrana",
                                            "stop QuenzVeltrana", "uninstall QuenzVeltrana"}));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500))));
  EXPECT_FALSE(services.serviceExists);
}

}  // namespace
}  // namespace zrk::installer
