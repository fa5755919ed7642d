#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "behavior/dev_settings.h"
#include "config/port_set.h"
#include "steps/steps.h"

namespace zrk::installer {

class Installation;

// Runs the suite's shell `program` with `args` on this console and waits for it; `environment`
// holds the variables set or replaced in the child ("NAME=value"). Returns its exit status.
using ShellRunner = std::function<base::Result<int>(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args,
                                                    const std::vector<std::string>& environment)>;

// The real runner: the child shares this console, its working folder is this process's, and
// it is waited for to its end (a cancelled run does not end it).
base::Result<int> runShellAttached(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment);

// What the portable steps use besides the installation; tests replace them.
struct PortableCollaborators {
  config::PortProbe probe = config::TestPort;
  ShellRunner runShell = runShellAttached;
};

// The shell's environment: `own` ("NAME=value" in order) followed by one entry per
// developer setting; the first entry that begins with "ZRK_SkipUpdate" becomes
// "ZRK_SkipUpdate=true", else that entry is appended. Of the entries whose names are equal
// without regard to case only the last stays, so the result holds each name once.
std::vector<std::string> shellEnvironment(const std::vector<std::string>& own, const behavior::DevSettings& devSettings);

// The steps of this mode, for tests and Steps::Add.
// "Temporäres Extractionsverzeichnis vorbereiten": makes the folder with MkdirTemp, shows
// "Die ZRK-Dateien befinden sich im Verzeichnis '<folder>'" and stores it in Args.ExtractPath.
// Failure: 16, "das Extraktionsverzeichnis konnte nicht angelegt werden: <cause>".
steps::Outcome makeTemporaryFolder(Installation& inst);
// "Temporäre Konfiguration vorbereiten": seven free ports from the portable base ports (5 tries,
// step 100), the run configuration with the telemetry end date, the test flag and the
// developer settings, written to "zrk_config.json" in Args.ExtractPath. Failures: 16,
// "konnte keine passenden Satz freier Ports für den Test-Start finden: <cause>" or
// "konnte Start-Konfiguration nicht anlegen: <cause>".
steps::Outcome writeStartConfiguration(Installation& inst, const config::PortProbe& probe);
// "ZRK ausführen": runs "zrk.exe" of Args.ExtractPath with "-config <its zrk_config.json>" and
// the shell environment, then removes the folder. A shell that cannot start or ends with a
// status other than 0: 16, "das QUENZ-Veltrana konnte nicht gestartet werden: <cause>", the
// warning "Die ZRK-Dateien bleiben zur Untersuchung im Verzeichnis '<folder>'" and the folder
// stays. A failed removal: 16, "temporärer Ordner konnte nicht gelöscht werden: <cause>".
steps::Outcome runPortableShell(Installation& inst, const ShellRunner& run);

// Fills `installation.steps` with the step list of portable mode, in this order:
// "Signatur der Payload-Datei prüfen", "Temporäres Extractionsverzeichnis vorbereiten",
// "Temporäre Konfiguration vorbereiten", "Payload-Datei entpacken", "Signatur der
// Index-Datei prüfen", "Assets entpacken und validieren", "Ausführungsrechte setzen", the
// certificate step when Args.Cert is set, "ZRK ausführen".
// Inputs: the embedded payload, its signature and the public key, ShellConfiguration (the
// built-in defaults), Args.TelemetryEndDateRaw, DefaultValues.IsTest, DevSettings, the
// IOHandler (MkdirTemp, RemoveAll) and this process's environment.
// Outputs: Args.ExtractPath is the temporary folder "zrk-*" in the system's temporary folder;
// it is removed after the shell ended with 0 and kept otherwise.
void addPortableSteps(Installation& installation, PortableCollaborators collaborators = {});

}  // namespace zrk::installer
