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

// The five service operations the installer's steps use, replaceable as a whole.
struct ServiceHandler {
  // Shell path without extension and service name: installs and starts the service.
  std::function<base::Result<void>(const std::filesystem::path& shellPath, std::string_view name)> InstallShellService;
  // Shell path without extension (unused) and service name: stops and deletes the service.
  std::function<base::Result<void>(const std::filesystem::path& shellPath, std::string_view name)> UninstallShellService;
  std::function<base::Result<void>(std::string_view name)> StartShellService;
  std::function<base::Result<void>(std::string_view name)> StopShellService;
  // False with an error when the state is unknown.
  std::function<base::Result<bool>(std::string_view name)> IsServiceRunning;
};

// The handler with the default operations on this computer's service control manager.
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

// Whether the entry in the list of installed programs exists (not whether the service does);
// every failure answers false.
bool IsZRKServiceInstalled();

// Runs "sc" with the arguments and collects its output; tests pass their own.
using RunScFunc = std::function<base::Result<platform::process::Output>(std::span<const std::string> args)>;

// The "sc" of this computer: Windows' own, on the host the stand-in's (platform::scm::scProgram).
base::Result<platform::process::Output> RunSc(std::span<const std::string> args);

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
