#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "console/message_handler.h"
#include "installer/installation.h"

namespace zrk::installer {

// The lock file that keeps a second installer away: in the configuration folder for every
// run, and for extract mode also in an existing extraction folder (removed there when the run
// ends).
inline constexpr std::string_view kRunLockFileName = "zrk_installer.lock";

// Picks the one mode of this run from `args` and runs it; returns the process exit code.
// Every mode but the version information runs under the run lock (kRunLockFileName; taken
// when ConfigDir is set) once the mode's own conditions (options, rights) hold: when another
// installer holds it, the run shows "Ein anderer Installer läuft bereits ..." and ends with
// 16 at once, before the mode does anything.
// The first rule that applies decides: version information (-v), extract (-extract, only with
// -test and without -configFile), portable (-portable, the same conditions), uninstall
// (-uninstall, needs administrator rights), else install (needs administrator rights, opens
// the installer log and prepares the installation). The version block and the missing-rights
// notice are printed on `out`; everything else goes through the message handler. Stores `args` and `testVersion` in the installation and copies
// args.IsTest into DefaultValues.IsTest.
int ExecuteMode(Installation& installation, std::string_view installerVersion, bool testVersion,
                Args args, std::ostream& out);

// Runs the installation's step list under the name `runName`. Success (0): `successText` as a
// success message and the checks after success when Args.ExecuteSuccessChecks is set; returns
// 0. Cancelled (1): "<name> vom Benutzer abgebrochen"; returns 1. Any other code: a failed
// "Installation" is reported to telemetry, "<name> ist mit Exit Code <c> fehlgeschlagen" with
// the mapped code c (101-107 → 2, else 16) is shown, the run waits for Enter unless silent,
// and c is returned.
int Run(Installation& installation, std::string_view runName, std::string_view successText);

// The properties sent to telemetry with a failed installation run whose step list ended with
// `rawCode`: "Context", "ExitCode", "IsSilent", "IsTestInstallation", "IsTestVersion",
// "HasNext", "KeepOldConfigurationFiles"; flags as "true" or "false".
std::map<std::string, std::string> installerRunFailureFields(const Installation& installation,
                                                             int rawCode);

// The administrator test of a real run: true with administrator rights. Otherwise prints
// "Bitte starten Sie den Installer mit Administratorrechten." to `out` (plain text), in an
// interactive run also "Drücken Sie eine beliebige Taste zum Beenden." and waits for one key
// press (or the end of input, or `ctx`), and returns false; the caller ends with exit code 16.
bool CheckForAdmin(std::ostream& out, bool silent, const base::Context& ctx);

// The two header lines: the header banner "QUENZ-Veltrana (Version: <suite version>)" and the
// centred rights notice for the year of the suite version (its part before the first "-").
void PrintHeader(Installation& installation);

// The rights notice of the build settings for the year of `zrkVersion`.
std::string rightsNoticeFor(std::string_view zrkVersion);

// The version block on `out`, four plain lines:
//   ZRK-Installer der QUENZ Rechenzentrum GmbH
//   Version:     <installer version>
//   ZRK-Version:  <suite version>
//   Beta-Version: Ja|Nein
// Returns 0.
int PrintVersionInformation(const Installation& installation, std::ostream& out,
                            std::string_view installerVersion);

// Opens the installer log: creates the configuration folder (ConfigDir(), 0755, with missing
// parents), opens <folder>/<fileName> for appending (created with 0644), logs the installer
// version, the suite version and the configuration folder, and returns the message handler for
// the run (silent or not as the installation) that logs there with the context "install".
// Errors: the folder's error as it is; "konnte Log-Datei nicht zum Schreiben öffnen: <cause>".
base::Result<std::shared_ptr<console::MessageHandler>> initMessageHandlerWithLogger(
    Installation& installation, std::string_view installerVersion, std::string_view fileName);

// In an interactive run: an empty line, "Drücken Sie <Enter> zum Beenden." and one line read
// from the console. Nothing in a silent run.
void finishedInputPrompt(Installation& installation);

}  // namespace zrk::installer
