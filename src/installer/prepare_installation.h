#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "installer/installation.h"
#include "installer/machine_state.h"

namespace zrk::installer {

// What preparation returns to mode dispatch.
inline constexpr int kPrepared = 0;
// Declined or cancelled by the user (the process then ends with 16).
inline constexpr int kPreparationDeclined = 1;
// An option value given on the command line is invalid.
inline constexpr int kInvalidOption = 16;
inline constexpr int kExistingConfigUnreadable = 101;
inline constexpr int kConfigFileUnreadable = 104;
inline constexpr int kConfigFileAccessDenied = 105;
inline constexpr int kExistingConfigAccessDenied = 106;
// A service of the suite's name exists that starts no "zrk.exe" of this installation; it is
// left alone (installing would fail at "ZRK-Dienst installieren" with the same code).
inline constexpr int kServiceOfAnotherProgram = 705;
// The service's state cannot be read; nothing is changed, since it may run.
inline constexpr int kServiceStateUnknown = 708;

// The name of the suite in the user's messages.
inline constexpr std::string_view kSuiteDisplayName = "QUENZ-Veltrana";

// Settles the installation before its steps are added. Inputs: the options `configFile`,
// `installPath` and `port` (Args), the existing installation (ReadMachineState: the service
// and the entry; the configuration in DefaultValues.ShellConfigFile), the console in
// interactive runs. An earlier installation is one with its entry, or one whose service
// starts "zrk.exe" in the folder the existing configuration names (the default folder without
// one) or in this run's folder, also without its entry (a run that ended before writing it).
// Outputs: HasShellInstallation, ShellStatus, ShellDisplayInstallationPath,
// ShellConfiguration (folder, ports, test flag), Args.Cert, Args.AdditionalIPs and
// Args.AdditionalHostnames. Returns 0 (prepared; the installation folder is never left
// empty), 1 (declined or cancelled, after "Installationsvorgang vom Benutzer abgebrochen"),
// 16 (an invalid option value), 101, 104, 105, 106 (a configuration file that cannot be
// read), 705 (a service of the suite's name that is not this installation's, left alone
// after ForeignServiceMessage) or 708 (the service's state cannot be read, after
// UnreadableServiceMessage); the last two change nothing. Warns when less than 2 GiB are free
// for the installation folder.
int PrepareInstallation(Installation& inst, std::string_view configFile, std::string_view installPath,
                        std::uint64_t port);

// Starts the configuration from the defaults (log folder, test flag), then replaces it by the
// existing installation's configuration file (when there is one and it is not missing;
// 101, or 106 for denied access, when it cannot be read) and then by `configFile` (when
// given; 104, or 105). Records the existing configuration's folder in
// ShellDisplayInstallationPath. Returns 0 or the code, after the error "ein Fehler beim
// Auslesen der Konfigurationsdatei '<path>' ist aufgetreten: <cause>".
int PrepareConfig(Installation& inst, std::string_view configFile);

// Applies the options given on the command line over every file: `installPath` (created and
// checked by SetupInstallPath), `port` (1 to 65534) and `test`. Returns 0, or 16 after
// "Der eingegebene Wert für den Installationspfad ist ungültig: <cause>" or "Der eingegebene
// Wert für den Port ist ungültig".
int AreConfigFlagsApplied(Installation& inst, std::string_view installPath, std::uint64_t port, bool isTest);

// ShellStatus from the service in `machine`: Unknown when there is none (or it cannot be
// read), InstalledStopped when it is stopped, Running in every other state (running, paused,
// starting or stopping), so that the stop step brings it to its end.
void DetectSystemServices(Installation& inst, const MachineState& machine);

// A silent fresh installation: without `configFile` and `installPath` the default folder,
// without `configFile` and with port 0 the default port; then the info message "Das
// QUENZ-Veltrana (Version: <v>) wird in das Verzeichnis <folder> installiert.". Returns 0.
int PrepareSilentFresh(Installation& inst, std::string_view configFile, std::string_view installPath,
                       std::uint64_t port);

// The warning for `freeBytes` free on the installation's volume: none from 2 GiB on, "Der freie
// Speicherplatz konnte nicht festgestellt werden." for 0 (unknown), else "Es sollten
// wenigstens 2 GB freier Speicherplatz vorhanden sein.".
std::optional<std::string> diskSpaceWarning(std::uint64_t freeBytes);

// Shows diskSpaceWarning for the installation folder's volume; never fails.
void checkDiskSpace(Installation& inst);

// The properties sent to telemetry with a failed preparation that returned `code`:
// "Context" = "PrepareInstallation", "Exit Code", "IsSilent", "IsTestInstallation", "HasNext".
std::map<std::string, std::string> preparationFailureFields(const Installation& inst, int code);

}  // namespace zrk::installer
