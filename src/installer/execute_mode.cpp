#include "installer/execute_mode.h"

#include <iostream>
#include <ostream>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "console/console.h"
#include "global/folder_rights.h"
#include "global/system.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "installer/extract_mode.h"
#include "installer/install_mode.h"
#include "installer/portable_mode.h"
#include "installer/post_install_checks.h"
#include "installer/preflight.h"
#include "installer/prepare_installation.h"
#include "installer/suite_folders.h"
#include "installer/uninstall_mode.h"
#include "installer/user_input.h"
#include "logging/logger.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "telemetry/telemetry_client.h"

namespace zrk::installer {
namespace {

constexpr std::string_view kSuiteName = "QUENZ-Veltrana";

std::string_view flag(bool value) { return value ? "true" : "false"; }

// Shows the error that ends the run before it began and keeps it for the run's record.
void refuse(Installation& installation, std::string text) {
  installation.MH->ErrorMessage(text);
  installation.RunResult.Failure(std::move(text));
}

// Keeps the end of a step list that did not succeed for the run's record: the failed step with
// its own code, and the error, or the cancellation, as shown.
void recordRunFailure(Installation& installation, std::string_view runName, int code,
                      const std::optional<base::Error>& error) {
  std::optional<StepFailure> step;
  if (const auto& name = installation.steps->failedStep()) step = StepFailure{*name, code};
  std::string text = code == kExitCancelled ? fmt::format("{} vom Benutzer abgebrochen", runName)
                     : error                ? error->text()
                                            : fmt::format("{} ist mit Exit Code {} fehlgeschlagen", runName, code);
  installation.RunResult.Failure(std::move(text), std::move(step));
}

// The run lock files this run holds; the one in the extraction folder goes when the run ends
// (removed while still held, so no other run can have taken it in between).
struct RunLocks {
  std::unique_ptr<platform::FileLock> configFolder;
  std::unique_ptr<platform::FileLock> destination;
  // What taking over a foreign configuration folder changed, for the log.
  std::optional<std::string> configFolderTakeOver;
  RunLocks() = default;
  RunLocks(RunLocks&&) = default;
  ~RunLocks() {
    if (!destination) return;
    std::error_code ignored;
    std::filesystem::remove(destination->path(), ignored);
  }
};

// Takes the lock file in `folder`. Null with the message shown when another run holds it or
// the lock cannot be taken.
std::unique_ptr<platform::FileLock> lockFolder(Installation& installation, const std::filesystem::path& folder) {
  const auto file = folder / kRunLockFileName;
  auto lock = platform::tryLockFile(file);
  if (!lock) {
    refuse(installation, fmt::format("Die Sperrdatei {} konnte nicht angelegt werden: {}", global::utf8Of(file),
                                     lock.error().text()));
    return nullptr;
  }
  if (!*lock) {
    refuse(installation, fmt::format(
        "Ein anderer Installer läuft bereits (Sperrdatei {}). Bitte warten Sie, bis er beendet ist, und starten "
        "Sie den Installer dann erneut.",
        global::utf8Of(file)));
  }
  return std::move(*lock);
}

// The locks of this run: the configuration folder (created when missing), and in extract
// mode an existing extraction folder too. A missing extraction folder is left to the run's
// own steps, which refuse a bad payload before they create it. Nothing when the installation
// has no configuration folder (unit tests).
std::optional<RunLocks> lockRun(Installation& installation) {
  RunLocks locks;
  if (!installation.ConfigDir) return locks;
  const auto configDir = installation.ConfigDir();
  // The modes that checked administrator rights secure the folder; the test modes, which
  // other users may run too, only need it for their lock.
  const auto& a = installation.Args;
  const bool testMode = !a.ExtractPath.empty() || a.Portable;
  auto secured = testMode ? global::MkdirAllInherited(installation.IOHandler, configDir, std::filesystem::perms(0755))
                          : SecureConfigFolder(installation);
  if (!secured) {
    refuse(installation, fmt::format("Der Konfigurationsordner {} konnte nicht angelegt werden: {}",
                                     global::utf8Of(configDir), secured.error().text()));
    return std::nullopt;
  }
  locks.configFolderTakeOver = std::move(*secured);
  locks.configFolder = lockFolder(installation, configDir);
  if (!locks.configFolder) return std::nullopt;
  const auto destination = global::pathOfUtf8(installation.Args.ExtractPath);
  if (!installation.Args.ExtractPath.empty() && installation.IOHandler.Stat(destination)) {
    locks.destination = lockFolder(installation, destination);
    if (!locks.destination) return std::nullopt;
  }
  return locks;
}

// Extract mode needs -test and no -configFile; false after the message.
bool extractModeAllowed(Installation& installation) {
  const auto& args = installation.Args;
  if (!args.ConfigFile.empty()) {
    refuse(installation, "Der Parameter configFile ist nicht mit dem Extract-Modus nutzbar.");
    return false;
  }
  if (!args.IsTest) {
    refuse(installation, "Der Extract-Modus darf nur bei Testsystemen verwendet werden.");
    installation.MH->WarningMessage("Mögliche Verwendung: -test=true -extract=...");
    return false;
  }
  return true;
}

int runExtractMode(Installation& installation) {
  installation.RunResult.InstallPath = installation.Args.ExtractPath;
  addExtractSteps(installation);
  return Run(installation, "Extraktion", "Das ZRK wurde erfolgreich extrahiert");
}

// Portable mode needs -test and no -configFile; false after the message.
bool portableModeAllowed(Installation& installation) {
  const auto& args = installation.Args;
  if (!args.ConfigFile.empty()) {
    refuse(installation, "Der Parameter configFile ist nicht mit dem Portable-Modus nutzbar.");
    return false;
  }
  if (!args.IsTest) {
    refuse(installation, "Der Portable-Modus darf nur bei Testsystemen verwendet werden.");
    installation.MH->WarningMessage("Mögliche Verwendung: -test=true -portable=true");
    return false;
  }
  return true;
}

int runPortableMode(Installation& installation) {
  addPortableSteps(installation);
  return Run(installation, "Portable Modus", "Portable Modus wurde erfolgreich ausgeführt");
}

bool hasAdminRights(Installation& installation, std::ostream& out) {
  if (!installation.CheckForAdmin) return true;
  if (installation.CheckForAdmin(out, installation.Args.Silent)) return true;
  installation.RunResult.Failure("Bitte starten Sie den Installer mit Administratorrechten.");
  return false;
}

int runUninstallMode(Installation& installation) {
  addUninstallSteps(installation);
  return Run(installation, "Deinstallation", "Das ZRK wurde erfolgreich deinstalliert");
}

int runInstallMode(Installation& installation, std::string_view installerVersion,
                   const std::optional<std::string>& configFolderTakeOver) {
  if (!installation.isUnitTest) {
    auto mh = initMessageHandlerWithLogger(installation, installerVersion, installation.Args.LogFile);
    if (!mh) {
      installation.MH->ErrorMessage("Fehler beim Erstellen der Log-Datei");
      installation.MH->ErrorMessage(mh.error().text());
      installation.RunResult.Failure("Fehler beim Erstellen der Log-Datei: " + mh.error().text());
      return kExitFailure;
    }
    installation.MH = *mh;
    installation.steps = std::make_unique<steps::Steps>(installation.Args.Silent, installation.MH);
  }
  PrintHeader(installation);
  if (configFolderTakeOver) installation.MH->WarningMessage(*configFolderTakeOver);
  installation.Args.ExecuteSuccessChecks = true;
  const auto& args = installation.Args;
  int prepared = PrepareInstallation(installation, args.ConfigFile, args.InstallPath, args.FrontendPort);
  if (prepared == kPrepared) prepared = PreflightInstallation(installation);
  if (prepared != kPrepared) {
    // The record names the reason the user was shown; telemetry gets the code alone, since a
    // reason may quote a value of the configuration.
    std::string failure = fmt::format("Vorbereitung der Installation ist mit Exit Code {} fehlgeschlagen", prepared);
    if (auto reason = installation.MH->LastErrorMessage(); !reason.empty()) failure += ": " + reason;
    installation.RunResult.Failure(std::move(failure), StepFailure{"Vorbereitung der Installation", prepared});
    if (installation.TelemetryClient) {
      installation.TelemetryClient->TrackZRKExceptionWithFields(
          base::errorf("Vorbereitung der Installation ist mit Exit Code {} fehlgeschlagen", prepared),
          preparationFailureFields(installation, prepared));
    }
    return processExitCode(prepared);
  }
  installation.RunResult.InstallPath = installation.ShellConfiguration.InstallPath;
  SetupInstallSteps(installation);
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
  // Each mode's own conditions first, so that a refused run neither creates nor locks anything
  // (start-up still writes its record).
  bool allowed = !a.ExtractPath.empty() ? extractModeAllowed(installation)
                 : a.Portable           ? portableModeAllowed(installation)
                                        : hasAdminRights(installation, out);
  if (!allowed) return kExitFailure;
  auto locks = lockRun(installation);
  if (!locks) return kExitFailure;
  const bool installMode = a.ExtractPath.empty() && !a.Portable && !a.DoUninstall;
  // The install mode names a take-over once its log is open.
  if (locks->configFolderTakeOver && !installMode) installation.MH->WarningMessage(*locks->configFolderTakeOver);
  if (!a.ExtractPath.empty()) return runExtractMode(installation);
  if (a.Portable) return runPortableMode(installation);
  if (a.DoUninstall) return runUninstallMode(installation);
  return runInstallMode(installation, installerVersion, locks->configFolderTakeOver);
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
  if (code != 0) recordRunFailure(installation, runName, code, error);
  if (code == 0) {
    if (installation.Args.ExecuteSuccessChecks && !installation.isUnitTest) {
      auto probes = ProbesOf(installation);
      checkPublicAvailability(installation, probes);
      installation.MH->SuccessMessage(successText);
      executeSuccessChecks(installation, probes);
      finishedInputPrompt(installation);
    } else {
      installation.MH->SuccessMessage(successText);
    }
    return kExitSuccess;
  }
  if (code == kExitCancelled) {
    installation.MH->InfoMessagef("{} vom Benutzer abgebrochen", runName);
    if (installation.RestoreAfterFailedRun) installation.RestoreAfterFailedRun();
    return kExitCancelled;
  }
  if (runName == "Installation" && installation.TelemetryClient) {
    installation.TelemetryClient->TrackZRKExceptionWithFields(
        error.value_or(base::Error(fmt::format("{} ist mit Exit Code {} fehlgeschlagen", runName, code))),
        installerRunFailureFields(installation, code));
  }
  int mapped = processExitCode(code);
  installation.MH->ErrorMessagef("{} ist mit Exit Code {} fehlgeschlagen", runName, mapped);
  if (installation.RestoreAfterFailedRun) installation.RestoreAfterFailedRun();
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
  if (auto made = io.MkdirAllAs(folder, std::filesystem::perms(0755), platform::Access::Configuration); !made) {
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
  auto logger = logging::Logger::Create(logging::Level::Info, formatter, output);
  auto entry = logger->entry()->withField("context", "install");
  if (installation.TelemetryClient) {
    // Telemetry's sending problems are debug lines: a logger of its own at that level writes
    // them into the same file.
    auto telemetryLogger = logging::Logger::Create(logging::Level::Debug, formatter, std::move(output));
    installation.TelemetryClient->SetLogger(telemetryLogger->entry()->withField("context", "telemetry"));
  }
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
