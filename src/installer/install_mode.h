#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "installer/installation.h"
#include "steps/steps.h"

namespace zrk::installer {

inline constexpr std::string_view kStopServiceStepName = "ZRK-Dienst stoppen";
inline constexpr std::string_view kUninstallServiceStepName = "ZRK-Dienst deinstallieren";
inline constexpr std::string_view kCleanInstallFolderStepName = "Installationsordner bereinigen";
inline constexpr std::string_view kMoveOldLogsStepName = "Log-Altdateien verschieben";
inline constexpr std::string_view kWriteConfigStepName = "Konfigurationsdatei schreiben";
inline constexpr std::string_view kInstallServiceStepName = "ZRK-Dienst installieren";

// Exit codes of the install steps (the signature and unpacking steps have their own).
inline constexpr int kExitConfigWrite = 602;        // "zrk_config.json" could not be written
inline constexpr int kExitMoveOldLogs = 603;        // old log files could not be moved aside
inline constexpr int kExitCleanInstallFolder = 605; // the installation folder could not or must not be emptied
inline constexpr int kExitSchemaWrite = 606;        // "zrk_config.schema.json" could not be written
inline constexpr int kExitServiceStop = 704;        // the running service did not stop
inline constexpr int kExitServiceInstall = 705;     // the service could not be installed and started
inline constexpr int kExitAppsAndFeatures = 706;    // the entry in the list of installed programs could not be written
inline constexpr int kExitServiceUninstall = 707;   // the earlier service could not be removed

// The retry of the steps that wait for files held by a just-stopped service: 15 retries
// (16 attempts) with 3.5 seconds after each failed one.
inline constexpr int kFileRetries = 15;
inline constexpr std::chrono::milliseconds kFileRetryPause{3500};

// Fills the step list of an installation, in this order (a step in brackets only when its
// condition held when the list was built):
//   "Signatur der Payload-Datei prüfen",
//   ["ZRK-Dienst stoppen"]        an earlier installation whose service runs,
//   ["ZRK-Dienst deinstallieren"] an earlier installation whose service state is known,
//   "Installationsordner bereinigen",
//   ["Log-Altdateien verschieben"] unless KeepOldLogs,
//   "Konfigurationsdatei schreiben", "Payload-Datei entpacken", "Signatur der Index-Datei
//   prüfen", "Assets entpacken und validieren", "Index-Datei entfernen", "Update-Dateien
//   kopieren", "Ausführungsrechte setzen",
//   ["ZRK-Zertifikat installieren"] when Args.Cert is set,
//   "ZRK-Dienst installieren".
// A failed or cancelled run is undone through RestoreAfterFailedRun (restoreEarlierInstallation).
// Inputs: the prepared Installation (HasShellInstallation, ShellStatus, KeepOldLogs, Args,
// ShellConfiguration, DevSettings, ConfigDir, Svc, AddToAppsAndFeaturesList, RetrySleep, and for the
// certificate step Identifier, ZRKCertClient, ZRKCertReader).
void SetupInstallSteps(Installation& inst);

// "ZRK-Dienst stoppen". Input: ShellStatus (does nothing unless Running), Svc. Notes the
// change of the service for the rollback first. 704 with the service handler's error unchanged,
// unless the service is stopped or gone all the same (IsServiceRunning).
steps::Outcome stopShellService(Installation& inst, const base::Context& ctx);

// "ZRK-Dienst deinstallieren". Input: ShellStatus (does nothing when Unknown), Svc, the
// installation folder. Notes the change of the service for the rollback first. A service that
// does not exist (any more) counts as removed. 707, "konnte ZRK-Dienst nicht deinstallieren:
// <cause>".
steps::Outcome uninstallShellService(Installation& inst, const base::Context& ctx);

// "Installationsordner bereinigen". Inputs: ShellConfiguration.InstallPath,
// ShellDisplayInstallationPath (the folder the earlier configuration names), ConfigDir(),
// RetrySleep. A folder that is a drive root or a system folder, or that is not empty and
// neither holds the suite nor is the earlier installation's folder, is not touched: 605 with
// "Der Installationsordner wird nicht geleert: <reason>". Otherwise the earlier installation
// is set aside (setAsideEarlierInstallation, up to 16 attempts per rename) and the
// installation folder is left empty; 605 with the last error when that fails.
steps::Outcome cleanInstallFolder(Installation& inst, const base::Context& ctx);

// "Log-Altdateien verschieben". Inputs: ConfigDir(), InstallerLogFileName, RetrySleep. Moves
// "*.xml" and "*.log*" files of the configuration folder, except the installer's own log (in
// any letter case), into ".old", with up to 16 attempts. 603 with the last error.
steps::Outcome moveOldLogFiles(Installation& inst, const base::Context& ctx);

// "Konfigurationsdatei schreiben". Inputs: ShellConfiguration, DevSettings (they win over the
// configuration's), Args.TelemetryEndDateRaw, ConfigDir(). Outputs: the completed
// configuration in ShellConfiguration, "zrk_config.json" (602 on error) and
// "zrk_config.schema.json" (606) in the configuration folder.
steps::Outcome writeConfigFile(Installation& inst, const base::Context& ctx);

// "ZRK-Dienst installieren". Inputs: the installation folder, Svc, AddToAppsAndFeaturesList.
// Installs and starts the service "QuenzVeltrana" for "<folder>/zrk" (705, "konnte
// ZRK-Dienst nicht installieren: <cause>"), then writes the entry in the list of installed
// programs for "<folder>/zrk.exe" with the argument "-uninstall" (706, "konnte ZRK-Dienst
// nicht zur Apps- und Featuresliste hinzufügen: <cause>"). When starting or the entry fails,
// the service it created is removed again (one that existed before the step is left alone).
// Once both are done, what was set aside of the earlier installation is discarded (a failure
// there is a warning: the next run finishes it).
steps::Outcome installShellService(Installation& inst, const base::Context& ctx);

}  // namespace zrk::installer
