#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/process.h"
#include "platform/service_manager.h"

namespace zrk::service {

// The service of the suite's shell.
inline constexpr std::string_view kServiceName = "QuenzVeltrana";
inline constexpr std::string_view kServiceDisplayName = "QUENZ-Veltrana";
inline constexpr std::string_view kServiceDescription = "Stellt Dienste zur Verwaltung von tarnovischen Verträgen bereit";

// What the service manager holds of a service: its state and the executable it starts.
struct ServiceInfo {
  platform::scm::State state = platform::scm::State::Stopped;
  // The executable of its command line, without quotes and arguments.
  std::string executable;
};

// The service operations the installer's steps use, replaceable as a whole.
struct ServiceHandler {
  // Shell path without extension and service name: installs and starts the service.
  std::function<base::Result<void>(const std::filesystem::path& shellPath, std::string_view name)> InstallShellService;
  // Shell path without extension (unused) and service name: stops and deletes the service.
  std::function<base::Result<void>(const std::filesystem::path& shellPath, std::string_view name)> UninstallShellService;
  std::function<base::Result<void>(std::string_view name)> StartShellService;
  std::function<base::Result<void>(std::string_view name)> StopShellService;
  // False with an error when the state is unknown.
  std::function<base::Result<bool>(std::string_view name)> IsServiceRunning;
  // The service's state and executable: Kind::NotExist when there is no such service, any
  // other error when they cannot be read.
  std::function<base::Result<ServiceInfo>(std::string_view name)> QueryShellService;
};

// The handler with the default operations on this computer's service control manager. Its
// stop and removal are the ones that bring the service to its end from any state:
// StopShellService is StopServiceForRemoval, UninstallShellService is StopServiceForRemoval
// followed by RemoveServiceAndWait, QueryShellService is QueryService.
ServiceHandler NewServiceHandler();

// The file-name extension of the shell and of the module executables per platform name
// ("windows", "linux", "darwin"); empty for an unknown platform.
std::string_view ZRKExtForPlatform(std::string_view platform);
std::string_view FSExtForPlatform(std::string_view platform);

// How the operations reach the service control manager; tests pass their own.
using ConnectFunc = std::function<base::Result<std::unique_ptr<platform::scm::Manager>>()>;

// Creates the service `name` for the executable `exePath` (quoted when it holds a blank),
// sets its description and starts it without waiting. Errors:
//   "<name>-Service existiert bereits" (Kind::Exist) when it exists; nothing changes,
//   "Konnte <name>-Service nicht installieren: <cause>" when creating or describing fails (a
//     service whose description could not be set is deleted again),
//   "Kann <name>-Service nicht automatisch starten: <cause> | Datei: <exePath>" when the
//     start fails; the service stays registered,
//   the manager's own error when connecting or opening fails otherwise.
base::Result<void> ForceInstallService(const std::filesystem::path& exePath, std::string_view name,
                                       const ConnectFunc& connect = platform::scm::connect);

// Sends the stop control (its outcome ignored) and deletes the service; the manager removes
// it once it has stopped. Connecting, opening and deleting fail with the manager's error.
base::Result<void> UninstallService(std::string_view name, const ConnectFunc& connect = platform::scm::connect);

// Starts the service without waiting. Errors: "Konnte nicht zum Servicemanager verbinden:
// <cause>", "Konnte <name>-Service nicht öffnen: <cause>", "Konnte <name>-Service nicht
// starten: <cause>".
base::Result<void> StartService(std::string_view name, const ConnectFunc& connect = platform::scm::connect);

// How StopService waits; tests inject the clock and the pause.
struct StopWait {
  std::chrono::milliseconds pollInterval{300};
  std::chrono::milliseconds deadline{30'000};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
};

// Sends the stop control and polls the status until the service has stopped. Errors:
// "Konnte nicht zum Servicemanager verbinden: <cause>", "Konnte <name>-Service nicht öffnen:
// <cause>", "Konnte <name>-Service nicht stoppen: <cause>" (also for a stopped service),
// "timeout waiting for service to go to state=1" (Kind::DeadlineExceeded) and "could not
// retrieve service status: <cause>".
base::Result<void> StopService(std::string_view name, const ConnectFunc& connect = platform::scm::connect,
                               const StopWait& wait = {});

// Runs "sc" with the arguments and collects its output; tests pass their own.
using RunScFunc = std::function<base::Result<platform::process::Output>(std::span<const std::string> args)>;

// The "sc" of this computer: Windows' own, on the host the stand-in's (platform::scm::scProgram).
base::Result<platform::process::Output> RunSc(std::span<const std::string> args);

// Brings the service to the stopped state from any state: a running (or paused) service gets
// the stop control, one that is starting gets it once it runs, one that is stopping is waited
// for. A service that is still not stopped at the deadline (one stuck in "stop pending") has
// its process ended through the manager (Service::endProcess), which then records it as
// stopped. A missing or stopped service is already there. Errors: "Konnte nicht zum
// Servicemanager verbinden: <cause>", "Konnte <name>-Service nicht öffnen: <cause>", "could not
// retrieve service status: <cause>", and "timeout waiting for service to go to state=1"
// (Kind::DeadlineExceeded) when even its ended process leaves it unstopped; the cause of a
// failed endProcess is added to that text.
base::Result<void> StopServiceForRemoval(std::string_view name, const ConnectFunc& connect = platform::scm::connect,
                                         const StopWait& wait = {});

// Deletes the service and waits until the manager has removed it, so that its name is free
// for a new service. A service that is missing, or already marked for deletion, only is
// waited for. Errors: the manager's own (connecting, opening, deleting), and "der Dienst
// <name> ist zum Löschen vorgemerkt, aber noch nicht entfernt" (Kind::DeadlineExceeded) when
// it is still there at the deadline (another program holds it open, or it still runs).
base::Result<void> RemoveServiceAndWait(std::string_view name, const ConnectFunc& connect = platform::scm::connect,
                                        const StopWait& wait = {});

// The service's state from "sc query <name>" (ScQueryState) and its executable from the
// manager's stored configuration. Kind::NotExist when there is no such service; an error
// for an answer that is neither a state nor "does not exist", for an "sc" that cannot be
// run ("sc query: <cause>", never Kind::NotExist, also for a missing program), and for a
// configuration that cannot be read.
base::Result<ServiceInfo> QueryService(std::string_view name, const RunScFunc& runSc = RunSc,
                                       const ConnectFunc& connect = platform::scm::connect);

// The state in the answer of "sc query": the failures as InterpretScQuery, then the number
// of its "STATE" line; an answer without one fails ("sc query: die Antwort nennt keinen
// Zustand: <output>").
base::Result<platform::scm::State> ScQueryState(int exitCode, std::string_view output);

// The executable of a service's command line: the first element by the rules of the Windows
// command line, without its quotes.
std::string ExecutableOfCommandLine(std::string_view binaryPath);

// Whether the entry in the list of installed programs exists (not whether the service does);
// every failure answers false.
bool IsZRKServiceInstalled();


// Whether the service runs, from "sc query <name>". False with "der Service existiert nicht"
// (Kind::NotExist) when there is no such service; starting, stopping or paused services
// answer false.
base::Result<bool> IsServiceRunning(std::string_view name, const RunScFunc& runSc = RunSc);

// The answer of "sc query" read from its exit code and output: exit code 1060, a failure that
// says "FAILED 1060:", or exit code 1 with no output (Wine's answer for a missing service)
// gives "der Service existiert nicht"; another
// failing exit code gives "sc query: exit status <n>: <output>"; otherwise false when the
// output holds "STOPPED", true when it holds "RUNNING", else false.
base::Result<bool> InterpretScQuery(int exitCode, std::string_view output);

}  // namespace zrk::service
