#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace zrk::platform::scm {

// The service control manager of the local computer.
//
// Windows: the real one (OpenSCManagerW with SC_MANAGER_ALL_ACCESS, OpenServiceW and
// CreateServiceW with SERVICE_ALL_ACCESS, ChangeServiceConfig2W, StartServiceW,
// ControlService, QueryServiceStatusEx, QueryServiceConfigW, DeleteService, and
// TerminateProcess for a service that does not stop); every handle is
// closed with CloseServiceHandle when its object goes.
// Host: a stand-in that keeps the service database in files below "<host root>/services"
// (host root: $ZRK_HOST_ROOT, else "/var/lib/zrk-host"), locked against concurrent use by
// other processes. A started service is a detached child process; it reports its states
// through serveAsService() (below). The stand-in asks it to stop with SIGTERM, a child that
// ends without reporting counts as stopped, and a child whose record is gone (its host root
// was removed) stops by itself. Service handles are not counted: a service marked for
// deletion goes as soon as it has stopped.
//
// Errors carry the system's text ("<operation> <service>: <text>", on the host the English
// texts of Windows) and these kinds:
//   Kind::Exist            the name is taken: the service exists (Win32 1073) or is marked for
//                          deletion (1072)
//   Kind::NotExist         no service of that name (1060)
//   Kind::PermissionDenied access denied (5)

// The states a service passes through, with their Win32 numbers.
enum class State : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

struct Status {
  State state = State::Stopped;
  std::uint32_t processId = 0;
  std::uint32_t win32ExitCode = 0;
};

// What a new service is created with. The rest is fixed: own process, automatic start,
// errors ignored, the local system account, no load-order group and no dependencies.
struct NewService {
  std::string name;
  std::string displayName;
  // The command line the manager starts: the executable, in double quotes when it contains
  // blanks (quoteBinaryPath), then any arguments.
  std::string binaryPath;
};

// The stored configuration of a service, as QueryServiceConfigW gives it.
struct Config {
  std::string displayName;
  std::string binaryPath;
  std::uint32_t serviceType = 0;   // SERVICE_WIN32_OWN_PROCESS = 0x10
  std::uint32_t startType = 0;     // SERVICE_AUTO_START = 2
  std::uint32_t errorControl = 0;  // SERVICE_ERROR_IGNORE = 0
  std::string account;             // "LocalSystem"
};

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceErrorIgnore = 0;

// `path` as the binary path of a service: enclosed in double quotes when it contains a blank.
std::string quoteBinaryPath(std::string_view path);

// An open service. Closing it (the destructor) closes its handle.
class Service {
 public:
  virtual ~Service() = default;
  // Sets the description shown in the services list.
  virtual base::Result<void> setDescription(std::string_view description) = 0;
  // Starts the service without arguments; does not wait for it to run. A running service
  // fails ("An instance of the service is already running.").
  virtual base::Result<void> start() = 0;
  // Sends the stop control and returns the status that came back with it. A stopped service
  // fails ("The service has not been started."), so does one that is starting ("The service
  // cannot accept control messages at this time.").
  virtual base::Result<Status> stop() = 0;
  virtual base::Result<Status> queryStatus() = 0;
  virtual base::Result<Config> queryConfig() = 0;
  // Ends the service's process at once (the process of its current status), as the system
  // ends a service that does not stop in time; the manager then records it as stopped.
  // Returns once the process has ended. Fails when the service has no process (it is
  // stopped) or the process cannot be ended.
  // Windows: QueryServiceStatusEx for the process id, OpenProcess, TerminateProcess with exit
  // code 1067 (ERROR_PROCESS_ABORTED). Host: SIGKILL to the recorded child.
  virtual base::Result<void> endProcess() = 0;
  // Marks the service for deletion; the manager removes it once it has stopped (and, on
  // Windows, every handle to it is closed). A second call fails ("The
  // specified service has been marked for deletion.").
  virtual base::Result<void> remove() = 0;
};

// A connection to the service control manager.
class Manager {
 public:
  virtual ~Manager() = default;
  // Opens the service by name; Kind::NotExist when there is none.
  virtual base::Result<std::unique_ptr<Service>> open(std::string_view name) = 0;
  // Creates the service; Kind::Exist when the name is taken (it exists or is marked for
  // deletion).
  virtual base::Result<std::unique_ptr<Service>> create(const NewService& service) = 0;
};

// Connects to the service control manager of the local computer with full access.
base::Result<std::unique_ptr<Manager>> connect();

// The program that answers "sc query <name>" and "sc qc <name>" in the system's words: the
// system's "sc.exe" on Windows (process::systemProgram); on the host the stand-in's own
// "zrk-sc" ($ZRK_HOST_SC when set, else beside the running executable, else looked up on the
// search path).
std::string scProgram();

// The service side: what a service program tells the manager and hears from it.
class ServiceReporter {
 public:
  virtual ~ServiceReporter() = default;
  // Reports a state (start pending, running, stop pending, stopped); `exitCode` counts with
  // the stopped state.
  virtual void report(State state, std::uint32_t exitCode = 0) = 0;
};

// Runs `serviceMain` as the service `name` when the process was started by the service
// control manager; it receives a reporter and a context that is cancelled when the stop
// control arrives. Returns false at once (without calling serviceMain) when the process was
// not started as a service, for example from a console; true after serviceMain returned.
//
// Windows: StartServiceCtrlDispatcherW, RegisterServiceCtrlHandlerExW, SetServiceStatus. Wine
// connects any caller to the control pipe of the service that is starting at that moment, so a
// program calls this only when it was started the way its service is (for the shell: without
// arguments).
// Host: the stand-in passes the service name in $ZRK_HOST_SERVICE; the stop control is SIGTERM.
using ServiceMain = std::function<void(ServiceReporter& reporter, const base::Context& stop)>;
bool serveAsService(std::string_view name, const ServiceMain& serviceMain);

}  // namespace zrk::platform::scm
