#include "installer/execute_mode.h"

#include <iostream>
#include <ostream>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "console/console.h"
#include "global/system.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "installer/extract_mode.h"
#include "installer/portable_mode.h"
#include "installer/user_input.h"
#include "logging/logger.h"
#include "platform/console.h"
#include "telemetry/telemetry_client.h"

namespace zrk::installer {
namespace {

constexpr std::string_view kSuiteName = "QUENZ-Veltrana";

std::string_view flag(bool value) { return value ? "true" : "false"; }

int runExtractMode(Installation& installation) {
  const auto& args = installation.Args;
  if (!args.ConfigFile.empty()) {
    installation.MH->ErrorMessage("Der Parameter configFile ist nicht mit dem Extract-Modus nutzbar.");
    return kExitFailure;
  }
  if (!args.IsTest) {
    installation.MH->ErrorMessage("Der Extract-Modus darf nur bei Testsystemen verwendet werden.");
    installation.MH->WarningMessage("Mögliche Verwendung: -test=true -extract=...");
    return kExitFailure;
  }
  addExtractSteps(installation);
  return Run(installation, "Extraktion", "Das ZRK wurde erfolgreich extrahiert");
}

int runPortableMode(Installation& installation) {
  const auto& args = installation.Args;
  if (!args.ConfigFile.empty()) {
    installation.MH->ErrorMessage("Der Parameter configFile ist nicht mit dem Portable-Modus nutzbar.");
    return kExitFailure;
  }
  if (!args.IsTest) {
    installation.MH->ErrorMessage("Der Portable-Modus darf nur bei Testsystemen verwendet werden.");
    installation.MH->WarningMessage("Mögliche Verwendung: -test=true -portable=true");
    return kExitFailure;
  }
  addPortableSteps(installation);
  return Run(installation, "Portable Modus", "Portable Modus wurde erfolgreich ausgeführt");
}

bool hasAdminRights(Installation& installation, std::ostream& out) {
  if (!installation.CheckForAdmin) return true;
  return installation.CheckForAdmin(out, installation.Args.Silent);
}

int runUninstallMode(Installation& installation, std::ostream& out) {
  if (!hasAdminRights(installation, out)) return kExitFailure;
  // The one step "ZRK deinstallieren" (service, registry entry, folders and the purge script)
  // is added here by the uninstall module.
  return Run(installation, "Deinstallation", "Das ZRK wurde erfolgreich deinstalliert");
}

int runInstallMode(Installation& installation, std::string_view installerVersion, std::ostream& out) {
  if (!hasAdminRights(installation, out)) return kExitFailure;
  if (!installation.isUnitTest) {
    auto mh = initMessageHandlerWithLogger(installation, installerVersion, installation.Args.LogFile);
    if (!mh) {
      installation.MH->ErrorMessage("Fehler beim Erstellen der Log-Datei");
      installation.MH->ErrorMessage(mh.error().text());
      return kExitFailure;
    }
    installation.MH = *mh;
    installation.steps = std::make_unique<steps::Steps>(installation.Args.Silent, installation.MH);
  }
  PrintHeader(installation);
  installation.Args.ExecuteSuccessChecks = true;
  // Preparation (earlier installation, configuration file, folder, port, test mode and the
  // certificate questions) runs here and its code r ends the run with processExitCode(r) when
  // it is not 0; then the install step list is added.
  return Run(installation, "Installation", "Das ZRK wurde erfolgreich installiert");
}

}  // namespace

int ExecuteMode(Installation& installation, std::string_view installerVersion, bool testVersion,
                Args args, std::ostream& out) {
  installation.Args = std::move(args);
  installation.IsTestVersion = testVersion;
  installation.DefaultValues.IsTest = installation.Args.IsTest;

  const auto& a = installation.Args;
  if (a.ShowVersionInfo) return PrintVersionInformation(installation, out, installerVersion);
  if (!a.ExtractPath.empty()) return runExtractMode(installation);
  if (a.Portable) return runPortableMode(installation);
  if (a.DoUninstall) return runUninstallMode(installation, out);
  return runInstallMode(installation, installerVersion, out);
}

std::map<std::string, std::string> installerRunFailureFields(const Installation& installation,
                                                             int rawCode) {
  return {
      {"Context", "InstallerRun"},
      {"ExitCode", std::to_string(rawCode)},
      {"IsSilent", std::string(flag(installation.Args.Silent))},
      {"IsTestInstallation", std::string(flag(installation.DefaultValues.IsTest))},
      {"IsTestVersion", std::string(flag(installation.IsTestVersion))},
      {"HasNext", std::string(flag(installation.HasShellInstallation))},
      {"KeepOldConfigurationFiles", std::string(flag(installation.KeepOldLogs))},
  };
}

int Run(Installation& installation, std::string_view runName, std::string_view successText) {
  auto [code, error] = installation.steps->Do(installation.Context, runName);
  if (code == 0) {
    // The public-reachability check of the post-install checks runs before the success text.
    installation.MH->SuccessMessage(successText);
    if (installation.Args.ExecuteSuccessChecks && !installation.isUnitTest) {
      // The endpoint checks after success run here, before the final wait.
      finishedInputPrompt(installation);
    }
    return kExitSuccess;
  }
  if (code == kExitCancelled) {
    installation.MH->InfoMessagef("{} vom Benutzer abgebrochen", runName);
    return kExitCancelled;
  }
  if (runName == "Installation" && installation.TelemetryClient) {
    installation.TelemetryClient->TrackZRKExceptionWithFields(
        error.value_or(base::Error(fmt::format("{} ist mit Exit Code {} fehlgeschlagen", runName, code))),
        installerRunFailureFields(installation, code));
  }
  int mapped = processExitCode(code);
  installation.MH->ErrorMessagef("{} ist mit Exit Code {} fehlgeschlagen", runName, mapped);
  finishedInputPrompt(installation);
  return mapped;
}

bool CheckForAdmin(std::ostream& out, bool silent, const base::Context& ctx) {
  if (global::AmIAdmin()) return true;
  out << "Bitte starten Sie den Installer mit Administratorrechten.\n";
  if (!silent) {
    out << "Drücken Sie eine beliebige Taste zum Beenden.\n";
    out.flush();
    (void)platform::readKey(ctx);
  }
  out.flush();
  return false;
}

std::string rightsNoticeFor(std::string_view zrkVersion) {
  std::string_view year = zrkVersion.substr(0, zrkVersion.find('-'));
  std::string notice(settings::rightsNotice);
  constexpr std::string_view kYear = "{year}";
  if (auto at = notice.find(kYear); at != std::string::npos) notice.replace(at, kYear.size(), year);
  return notice;
}

void PrintHeader(Installation& installation) {
  installation.MH->PrintPrettyHeader(fmt::format("{} (Version: {})", kSuiteName, installation.ZRKVersion));
  installation.MH->PrintUnstyledHeader(rightsNoticeFor(installation.ZRKVersion));
}

int PrintVersionInformation(const Installation& installation, std::ostream& out,
                            std::string_view installerVersion) {
  out << "ZRK-Installer der " << settings::makerName << '\n';
  out << "Version:     " << installerVersion << '\n';
  out << "ZRK-Version:  " << installation.ZRKVersion << '\n';
  out << "Beta-Version: " << (installation.IsTestVersion ? "Ja" : "Nein") << '\n';
  out.flush();
  return kExitSuccess;
}

base::Result<std::shared_ptr<console::MessageHandler>> initMessageHandlerWithLogger(
    Installation& installation, std::string_view installerVersion, std::string_view fileName) {
  const auto folder = installation.ConfigDir();
  const auto& io = installation.IOHandler;
  if (auto made = io.MkdirAll(folder, std::filesystem::perms(0755)); !made) {
    return base::fail(made.error());
  }
  auto file = io.OpenFile(folder / global::pathOfUtf8(fileName),
                          platform::OpenFlags::WriteOnly | platform::OpenFlags::Create |
                              platform::OpenFlags::Append,
                          std::filesystem::perms(0644));
  if (!file) {
    return base::fail(base::wrap("konnte Log-Datei nicht zum Schreiben öffnen", file.error()));
  }
  auto formatter = std::make_shared<logging::ZrkFormatter>();
  formatter->LevelPadding = 5;
  formatter->ContextPadding = 8;
  std::shared_ptr<base::Writer> output(std::move(*file));
  auto logger = logging::Logger::Create(logging::Level::Info, formatter, std::move(output));
  auto entry = logger->entry()->withField("context", "install");
  entry->info(fmt::format("Installer-Version: {}", installerVersion));
  entry->info(fmt::format("ZRK-Version: {}", installation.ZRKVersion));
  entry->info(fmt::format("Konfigurationsverzeichnis: {}", global::utf8Of(folder)));
  return console::New(installation.Args.Silent, std::cout, std::cerr, entry);
}

void finishedInputPrompt(Installation& installation) {
  if (installation.Args.Silent) return;
  installation.MH->UnstyledConsoleLine("");
  installation.MH->UnstyledConsoleLine("Drücken Sie <Enter> zum Beenden.");
  (void)ReadFromUser(installation);
}

}  // namespace zrk::installer
