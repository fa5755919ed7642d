#include "installer/install_mode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "global/utf8_path.h"
#include "installer/test_installation.h"

namespace zrk::installer {
namespace {

using zrk::testing::fileNames;
using zrk::testing::readFile;
using zrk::testing::writeFile;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

using testing::text;

class InstallModeTest : public testing::InstallationTest {
 protected:
  InstallModeTest() { inst->ShellConfiguration.InstallPath = text(installDir); }
  std::string errorOf(const steps::Outcome& outcome) { return outcome.error ? outcome.error->text() : ""; }
};

TEST_F(InstallModeTest, TheStepListFollowsTheEarlierInstallation) {
  const Names head = {"Signatur der Payload-Datei prüfen"};
  const Names clean = {"Installationsordner bereinigen"};
  const Names logs = {"Log-Altdateien verschieben"};
  const Names tail = {"Konfigurationsdatei schreiben", "Payload-Datei entpacken", "Signatur der Index-Datei prüfen",
                      "Assets entpacken und validieren", "Index-Datei entfernen", "Update-Dateien kopieren",
                      "Ausführungsrechte setzen", "ZRK-Dienst installieren"};
  auto join = [](std::initializer_list<Names> parts) {
    Names all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Names stop = {"ZRK-Dienst stoppen"};
  const Names uninstall = {"ZRK-Dienst deinstallieren"};
  struct Case {
    std::string label;
    bool earlier;
    ServiceStatus status;
    bool keepOldLogs;
    Names expected;
  };
  const Case cases[] = {
      {"fresh", false, ServiceStatus::Unknown, false, join({head, clean, logs, tail})},
      {"fresh, a service without entry", false, ServiceStatus::Running, false, join({head, clean, logs, tail})},
      {"running", true, ServiceStatus::Running, false, join({head, stop, uninstall, clean, logs, tail})},
      {"stopped", true, ServiceStatus::InstalledStopped, false, join({head, uninstall, clean, logs, tail})},
      {"service state unknown", true, ServiceStatus::Unknown, false, join({head, clean, logs, tail})},
      {"old logs kept", true, ServiceStatus::Running, true, join({head, stop, uninstall, clean, tail})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    freshMachine();
    inst->HasShellInstallation = c.earlier;
    inst->ShellStatus = c.status;
    inst->KeepOldLogs = c.keepOldLogs;
    SetupInstallSteps(*inst);
    EXPECT_EQ(inst->steps->names(), c.expected);
  }
  EXPECT_EQ(cases[0].expected.size(), 11u);
}

TEST_F(InstallModeTest, ServiceStepsReportTheHandlersErrors) {
  inst->ShellStatus = ServiceStatus::Running;
  services.serviceExists = services.serviceRunning = true;
  services.failures = {{"stop", base::Error("timeout waiting for service to go to state=1")},
                       {"uninstall", base::Error("DeleteService: Zugriff verweigert")}};
  auto stopped = stopShellService(*inst, {});
  EXPECT_EQ(stopped.code, 704);
  EXPECT_EQ(errorOf(stopped), "timeout waiting for service to go to state=1");
  auto removed = uninstallShellService(*inst, {});
  EXPECT_EQ(removed.code, 707);
  EXPECT_EQ(errorOf(removed), "konnte ZRK-Dienst nicht deinstallieren: DeleteService: Zugriff verweigert");

  // The bodies test the state again and leave a service alone whose state does not ask for it.
  services.calls.clear();
  inst->ShellStatus = ServiceStatus::InstalledStopped;
  EXPECT_EQ(stopShellService(*inst, {}).code, 0);
  inst->ShellStatus = ServiceStatus::Unknown;
  EXPECT_EQ(uninstallShellService(*inst, {}).code, 0);
  EXPECT_TRUE(services.calls.empty());

  services.failures.clear();
  inst->ShellStatus = ServiceStatus::Running;
  EXPECT_EQ(stopShellService(*inst, {}).code, 0);
  EXPECT_EQ(uninstallShellService(*inst, {}).code, 0);
  EXPECT_EQ(services.calls, (Names{"stop QuenzVeltrana", "uninstall QuenzVeltrana"}));
  EXPECT_FALSE(services.serviceExists);

  // A service that a killed run had marked for deletion goes while it is stopped: its status
  // can no longer be queried, and removing it finds nothing. Both steps succeed.
  services.failures = {{"stop", base::Error("could not retrieve service status: query status of QuenzVeltrana: The "
                                            "specified service has been marked for deletion")}};
  EXPECT_EQ(stopShellService(*inst, {}).code, 0);
  EXPECT_EQ(uninstallShellService(*inst, {}).code, 0);
}

TEST_F(InstallModeTest, CleaningEmptiesAFolderOfTheSuiteAndKeepsIt) {
  writeFile(installDir / "zrk.exe", "old");
  writeFile(installDir / "GUI" / "wwwroot" / "index.html", "old");
  writeFile(installDir / "index.json", "");
  auto outcome = cleanInstallFolder(*inst, {});
  ASSERT_EQ(outcome.code, 0) << errorOf(outcome);
  EXPECT_TRUE(fs::is_directory(installDir));
  EXPECT_TRUE(fs::is_empty(installDir));
  EXPECT_TRUE(sleeps.empty());
  // A folder that does not exist counts as empty.
  inst->ShellConfiguration.InstallPath = text(dir / "missing");
  EXPECT_EQ(cleanInstallFolder(*inst, {}).code, 0);
}

TEST_F(InstallModeTest, CleaningLeavesAFolderAloneThatIsNotTheSuites) {
  const fs::path practice = dir / "Praxisdaten";
  writeFile(practice / "patients.db", "data");
  writeFile(practice / "Briefe" / "brief.docx", "letter");
  inst->ShellConfiguration.InstallPath = text(practice);
  auto outcome = cleanInstallFolder(*inst, {});
  EXPECT_EQ(outcome.code, 605);
  EXPECT_TRUE(errorOf(outcome).starts_with("Der Installationsordner wird nicht geleert: '" + text(practice) +
                                            "' ist nicht leer und enthält keine ZRK-Installation"))
      << errorOf(outcome);

  // Not even when the earlier configuration names it.
  inst->ShellDisplayInstallationPath = text(practice);
  EXPECT_EQ(cleanInstallFolder(*inst, {}).code, 605);
  EXPECT_EQ(readFile(practice / "patients.db"), "data");
  EXPECT_EQ(readFile(practice / "Briefe" / "brief.docx"), "letter");

  // A program folder is never emptied, even when it holds the suite's files.
  writeFile(programFiles / "zrk.exe", "");
  writeFile(programFiles / "Other Vendor" / "app.exe", "keep");
  inst->ShellConfiguration.InstallPath = inst->ShellDisplayInstallationPath = text(programFiles);
  auto system = cleanInstallFolder(*inst, {});
  EXPECT_EQ(system.code, 605);
  EXPECT_EQ(errorOf(system),
            "Der Installationsordner wird nicht geleert: '" + text(programFiles) + "' ist ein Laufwerks- oder Systemordner");
  EXPECT_EQ(readFile(programFiles / "Other Vendor" / "app.exe"), "keep");
}

TEST_F(InstallModeTest, OldLogFilesMoveAsideExceptTheInstallersOwn) {
  for (std::string name : {"ZRK_Installer.LOG", "zrk.log", "zrk.log.1", "shell.xml", "kts.log.2026-09-10", "notes.txt",
                           "zrk_config.json"}) {
    writeFile(configDir / name, name);
  }
  writeFile(configDir / ".old" / "zrk.log", "older");
  auto outcome = moveOldLogFiles(*inst, {});
  ASSERT_EQ(outcome.code, 0) << errorOf(outcome);
  EXPECT_EQ(fileNames(configDir), (std::set<std::string>{"ZRK_Installer.LOG", "notes.txt", "zrk_config.json", ".old"}));
  EXPECT_EQ(fileNames(configDir / ".old"), (std::set<std::string>{"zrk.log", "zrk.log.1", "shell.xml", "kts.log.2026-09-10"}));
  EXPECT_EQ(readFile(configDir / ".old" / "zrk.log"), "zrk.log");
}

TEST_F(InstallModeTest, ALogFileThatStaysLockedEndsWith603AfterSixteenAttempts) {
  writeFile(configDir / "zrk.log", "busy");
  writeFile(configDir / "zrk.log.1", "");
  // ".old" taken by a file: every attempt to move into it fails, as with a file kept open.
  writeFile(configDir / ".old", "in the way");
  auto outcome = moveOldLogFiles(*inst, {});
  EXPECT_EQ(outcome.code, 603);
  EXPECT_TRUE(outcome.error);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(16, std::chrono::milliseconds(3500)));
  EXPECT_EQ(readFile(configDir / "zrk.log"), "busy");

  // A cancellation is noticed before the next attempt.
  sleeps.clear();
  base::Context cancelled;
  inst->RetrySleep = [&](std::chrono::milliseconds pause) {
    sleeps.push_back(pause);
    cancelled.cancel();
  };
  auto stopped = moveOldLogFiles(*inst, cancelled);
  EXPECT_EQ(stopped.code, 603);
  EXPECT_EQ(sleeps.size(), 1u);
  EXPECT_TRUE(base::is(*stopped.error, base::Kind::Cancelled));
}

TEST_F(InstallModeTest, TheConfigurationIsWrittenWithTheCommandLinesSettings) {
  auto& config = inst->ShellConfiguration;
  config.DevSettings = {{"ZRK_LogLevel", "1"}, {"ZRK_SkipUpdate", "false"}};
  config.ServiceMetaInfos = {{"KTS", 30010, "QuenzRZ.ZRK.KTS.Service", "KTS"}};
  config.BackendPort = 30000;
  inst->DevSettings = {{"ZRK_LogLevel", "2"}};
  inst->Args.TelemetryEndDateRaw = "2026-12-31T23:59:59";
  auto outcome = writeConfigFile(*inst, {});
  ASSERT_EQ(outcome.code, 0) << errorOf(outcome);
  auto written = nlohmann::json::parse(readFile(configDir / "zrk_config.json"));
  EXPECT_EQ(written["AppInstallPath"], text(installDir));
  EXPECT_EQ(written["DevSettings"], nlohmann::json::parse(R"({"ZRK_LogLevel": "2", "ZRK_SkipUpdate": "false"})"));
  EXPECT_EQ(written["TelemetryEndDate"], "2026-12-31T23:59:59");
  // The module from the configuration stays; the missing ones are added from the backend port.
  EXPECT_EQ(written["ServiceMetaInfos"].size(), 4u);
  EXPECT_EQ(written["ServiceMetaInfos"][0]["Port"], 30010);
  EXPECT_EQ(written["ServiceMetaInfos"][1], nlohmann::json::parse(R"({"Name": "DRX", "Port": 30020,
            "ExecutableName": "QuenzRZ.ZRK.DRX.Service", "Path": "DRX"})"));
  EXPECT_EQ(readFile(configDir / "zrk_config.schema.json"), config::SchemaJson());
}

TEST_F(InstallModeTest, ConfigurationFilesThatCannotBeWrittenEndWithTheirCodes) {
  fs::create_directories(configDir / "zrk_config.schema.json" / "in the way");
  EXPECT_EQ(writeConfigFile(*inst, {}).code, 606);
  fs::remove(configDir / "zrk_config.json");
  fs::create_directories(configDir / "zrk_config.json" / "in the way");
  EXPECT_EQ(writeConfigFile(*inst, {}).code, 602);
}

TEST_F(InstallModeTest, TheServiceIsInstalledAndRegisteredInTheListOfInstalledPrograms) {
  auto outcome = installShellService(*inst, {});
  ASSERT_EQ(outcome.code, 0) << errorOf(outcome);
  EXPECT_EQ(services.calls, (Names{"install " + (installDir / "zrk").generic_string() + " QuenzVeltrana", "add entry"}));
  ASSERT_TRUE(services.entry);
  const std::string exe = text(installDir / "zrk.exe");
  EXPECT_EQ(services.entry->DisplayName, "QUENZ-Veltrana");
  EXPECT_EQ(services.entry->DisplayIcon, exe);
  EXPECT_EQ(services.entry->UninstallString, "\"" + exe + "\" -uninstall");
  EXPECT_EQ(services.entry->URLInfoAbout, "https://www.quenz.invalid");
  EXPECT_EQ(services.entry->Contact, "support@quenz.invalid");

  // A service of that name already there.
  auto again = installShellService(*inst, {});
  EXPECT_EQ(again.code, 705);
  EXPECT_EQ(errorOf(again), "konnte ZRK-Dienst nicht installieren: QuenzVeltrana-Service existiert bereits");

  freshMachine();
  inst->ShellConfiguration.InstallPath = text(installDir);
  services.failures = {{"add entry", base::Error("RegCreateKeyEx: Zugriff verweigert")}};
  auto unregistered = installShellService(*inst, {});
  EXPECT_EQ(unregistered.code, 706);
  EXPECT_EQ(errorOf(unregistered),
            "konnte ZRK-Dienst nicht zur Apps- und Featuresliste hinzufügen: RegCreateKeyEx: Zugriff verweigert");
  // The service created by the failing step is removed again, so that the next run is not
  // stopped by it.
  EXPECT_FALSE(services.serviceExists);
}

}  // namespace
}  // namespace zrk::installer
