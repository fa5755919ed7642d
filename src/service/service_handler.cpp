/*
 * Installs, starts, stops, queries and removes services through the service manager, and reads
 * service states from the output of "sc query". NewServiceHandler bundles these operations as
 * callables; its uninstall first runs StopServiceForRemoval and then RemoveServiceAndWait. The
 * connection, the sc runner, the clock and the sleep are parameters, so the waiting loops can run
 * without a real manager or real time. Errors carry a Kind beside their German text, and the
 * control flow here depends on the kinds NotExist and Exist. Whether the suite is installed is
 * answered from the registry entry, not from the manager.
 */
#include "service/service_handler.h"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <thread>
#include <utility>

#include "platform/registry.h"
#include "service/apps_and_features.h"

namespace zrk::service {
namespace {

using platform::scm::State;

// File name endings for one platform, each with its leading dot. An empty ending means that the
// files have none.
struct Extensions {
  std::string_view platform;
  std::string_view shell;
  std::string_view module;
};
constexpr std::array<Extensions, 3> kExtensions{{
    {"windows", ".exe", ".exe"},
    {"linux", ".bin", ""},
    {"darwin", ".app", ""},
}};

// Returns a pointer into the constant table, valid for the whole run, or null for a name that is
// not listed. The comparison is exact, so "Windows" is not found.
const Extensions* extensionsOf(std::string_view platform) {
  for (const auto& entry : kExtensions) {
    if (entry.platform == platform) return &entry;
  }
  return nullptr;
}

base::Error connectError(base::Error cause) {
  return base::wrap("Konnte nicht zum Servicemanager verbinden", std::move(cause));
}

base::Error openError(std::string_view name, base::Error cause) {
  return base::wrap(fmt::format("Konnte {}-Service nicht öffnen", name), std::move(cause));
}

// Connects and opens the service with the messages of the start and stop operations.
base::Result<std::unique_ptr<platform::scm::Service>> openForControl(std::string_view name, const ConnectFunc& connect) {
  auto manager = connect();
  if (!manager) return base::fail(connectError(manager.error()));
  auto service = (*manager)->open(name);
  if (!service) return base::fail(openError(name, service.error()));
  return service;
}

}  // namespace

// An unknown platform gives an empty ending, not an error.
std::string_view ZRKExtForPlatform(std::string_view platform) {
  const auto* entry = extensionsOf(platform);
  return entry ? entry->shell : std::string_view();
}

// An empty result has two meanings here: the platform is unknown, or its modules have no ending,
// as on "linux" and "darwin".
std::string_view FSExtForPlatform(std::string_view platform) {
  const auto* entry = extensionsOf(platform);
  return entry ? entry->module : std::string_view();
}

// Binds the operations with their default connection and waiting times; callers that need others
// call the functions below directly.
ServiceHandler NewServiceHandler() {
  ServiceHandler handler;
  handler.InstallShellService = [](const std::filesystem::path& shellPath, std::string_view name) {
    std::filesystem::path exe = shellPath;
    // Appends to the file name without a separator, so the caller passes the path without its
    // ending: "zrk" becomes "zrk.exe".
    exe += std::string(ZRKExtForPlatform("windows"));
    return ForceInstallService(exe, name);
  };
  handler.UninstallShellService = [](const std::filesystem::path&, std::string_view name) -> base::Result<void> {
    // Stopping comes first, and if it fails the service stays registered; a service that does not
    // exist passes through both steps as success.
    if (auto stopped = StopServiceForRemoval(name); !stopped) return stopped;
    return RemoveServiceAndWait(name);
  };
  handler.StartShellService = [](std::string_view name) { return StartService(name); };
  handler.StopShellService = [](std::string_view name) { return StopServiceForRemoval(name); };
  handler.IsServiceRunning = [](std::string_view name) { return IsServiceRunning(name); };
  handler.QueryShellService = [](std::string_view name) { return QueryService(name); };
  return handler;
}

// Registers the service, describes it and starts it. Despite the name, an existing service is not
// replaced but reported as Kind::Exist.
base::Result<void> ForceInstallService(const std::filesystem::path& exePath, std::string_view name,
                                       const ConnectFunc& connect) {
  auto manager = connect();
  if (!manager) return base::fail(manager.error());
  // Here a successful open is the failure. NotExist is the answer that lets the installation go
  // on; any other error leaves open whether the name is taken, so it is returned.
  if (auto existing = (*manager)->open(name)) {
    return base::fail(base::Error(fmt::format("{}-Service existiert bereits", name), {base::Kind::Exist}));
  } else if (!base::is(existing.error(), base::Kind::NotExist)) {
    return base::fail(existing.error());
  }

  // Native separators: the manager starts the command line as it is stored.
  const std::u8string exeText = std::filesystem::path(exePath).make_preferred().u8string();
  const std::string exe(exeText.begin(), exeText.end());
  // The path is quoted because the manager stores a command line, in which an unquoted space would
  // end the program name.
  platform::scm::NewService parameters{std::string(name), std::string(kServiceDisplayName),
                                       platform::scm::quoteBinaryPath(exe)};
  auto installError = [&](base::Error cause) {
    return base::wrap(fmt::format("Konnte {}-Service nicht installieren", name), std::move(cause));
  };
  auto service = (*manager)->create(parameters);
  if (!service) return base::fail(installError(service.error()));
  if (auto described = (*service)->setDescription(kServiceDescription); !described) {
    // A service without its description counts as not created.
    (void)(*service)->remove();
    return base::fail(installError(described.error()));
  }
  // Unlike a failed description, a failed start does not undo the installation: the service stays
  // registered and can be started later.
  if (auto started = (*service)->start(); !started) {
    return base::fail(base::wrapAs(
        fmt::format("Kann {}-Service nicht automatisch starten: {} | Datei: {}", name, started.error().text(), exe),
        started.error()));
  }
  return {};
}

// Sends the stop control once and deletes the service without waiting for either to take effect. A
// missing service is an error here, whereas RemoveServiceAndWait treats it as done.
base::Result<void> UninstallService(std::string_view name, const ConnectFunc& connect) {
  auto manager = connect();
  if (!manager) return base::fail(manager.error());
  auto service = (*manager)->open(name);
  if (!service) return base::fail(service.error());
  (void)(*service)->stop();  // a stopped service refuses the control; it is deleted all the same
  return (*service)->remove();
}

// Returns once the manager has accepted the start; the state is not polled afterwards.
base::Result<void> StartService(std::string_view name, const ConnectFunc& connect) {
  auto service = openForControl(name, connect);
  if (!service) return base::fail(service.error());
  if (auto started = (*service)->start(); !started) {
    return base::fail(base::wrap(fmt::format("Konnte {}-Service nicht starten", name), started.error()));
  }
  return {};
}

// Sends the stop control once and then polls until the service reports Stopped. A refused control
// is an error here, whereas StopServiceForRemoval goes on and sends it again.
base::Result<void> StopService(std::string_view name, const ConnectFunc& connect, const StopWait& wait) {
  auto service = openForControl(name, connect);
  if (!service) return base::fail(service.error());
  auto status = (*service)->stop();
  if (!status) return base::fail(base::wrap(fmt::format("Konnte {}-Service nicht stoppen", name), status.error()));

  auto sleep = wait.sleep ? wait.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const auto deadline = wait.now() + wait.deadline;
  // Starts from the state that the stop control returned, so a service that stopped at once needs
  // neither a sleep nor a query.
  State state = status->state;
  while (state != State::Stopped) {
    // The state is tested before the clock, so a service that has stopped by the last poll counts
    // as success even if the time is up. With a deadline of 10 s and polls 1 s apart, the check at
    // exactly 10 s still allows one more poll.
    if (wait.now() > deadline) {
      return base::fail(base::Error(
          fmt::format("timeout waiting for service to go to state={}", static_cast<std::uint32_t>(State::Stopped)),
          {base::Kind::DeadlineExceeded}));
    }
    sleep(wait.pollInterval);
    auto current = (*service)->queryStatus();
    if (!current) return base::fail(base::wrap("could not retrieve service status", current.error()));
    state = current->state;
  }
  return {};
}

namespace {

// Uses the caller's sleep when one is given, so that a test can advance its own clock instead of
// waiting.
void sleepFor(const StopWait& wait, std::chrono::milliseconds pause) {
  if (wait.sleep) wait.sleep(pause);
  else std::this_thread::sleep_for(pause);
}

// The error for a service that did not stop in time. The text of a given cause is appended, but
// the kind stays DeadlineExceeded, so callers can test for the timeout either way.
base::Error stopTimeout(std::optional<base::Error> cause = std::nullopt) {
  std::string text =
      fmt::format("timeout waiting for service to go to state={}", static_cast<std::uint32_t>(State::Stopped));
  if (cause) text += ": " + cause->text();
  return base::Error(std::move(text), {base::Kind::DeadlineExceeded});
}

// How long the manager gets to record a service whose process was ended as stopped.
constexpr std::chrono::seconds kRecordedAsStopped{10};

// Polls `service` until it is stopped or `deadline` has passed, sending the stop control
// whenever it runs; the last state read.
base::Result<State> awaitStopped(platform::scm::Service& service, const StopWait& wait,
                                 std::chrono::steady_clock::time_point deadline) {
  // The state is read before the clock is checked, so there is at least one query even when the
  // deadline has already passed.
  for (;;) {
    auto status = service.queryStatus();
    // A service marked for deletion is gone once it has stopped; its handle may say only that.
    if (!status && base::is(status.error(), base::Kind::Exist)) return State::Stopped;
    if (!status) return base::fail(base::wrap("could not retrieve service status", status.error()));
    const State state = status->state;
    // Running out of time is not an error here: the caller receives the last state and must
    // compare it with Stopped itself.
    if (state == State::Stopped || wait.now() > deadline) return state;
    // Refused while the service changes state; it is sent again at the next poll.
    if (state == State::Running || state == State::Paused) (void)service.stop();
    sleepFor(wait, wait.pollInterval);
  }
}

}  // namespace

// Brings the service to Stopped by request and, if that takes too long, by ending its process. A
// service that does not exist counts as stopped, so an uninstall can be repeated.
base::Result<void> StopServiceForRemoval(std::string_view name, const ConnectFunc& connect, const StopWait& wait) {
  auto manager = connect();
  if (!manager) return base::fail(connectError(manager.error()));
  auto service = (*manager)->open(name);
  if (!service && base::is(service.error(), base::Kind::NotExist)) return {};
  if (!service) return base::fail(openError(name, service.error()));
  // The first phase has the caller's full waiting time; a result other than Stopped means that
  // this time has run out.
  auto state = awaitStopped(**service, wait, wait.now() + wait.deadline);
  if (!state) return base::fail(state.error());
  if (*state == State::Stopped) return {};
  // Stuck: the process is ended as the system ends a service that does not stop, and gets a
  // short while more to be recorded as stopped.
  auto ended = (*service)->endProcess();
  // Counts a new deadline from now, because the first one has passed already. The result of ending
  // the process is not judged yet, as the service may have stopped on its own in the meantime.
  state = awaitStopped(**service, wait, wait.now() + kRecordedAsStopped);
  if (!state) return base::fail(state.error());
  if (*state == State::Stopped) return {};
  // The reason is added just when ending the process failed; otherwise the bare timeout is
  // reported.
  return base::fail(stopTimeout(ended ? std::nullopt : std::optional<base::Error>(ended.error())));
}

// Deletes the service and returns success once the manager no longer knows its name, so that a new
// service of that name can be created afterwards.
base::Result<void> RemoveServiceAndWait(std::string_view name, const ConnectFunc& connect, const StopWait& wait) {
  auto manager = connect();
  if (!manager) return base::fail(manager.error());
  {
    // This block limits the life of the service handle, which has to be closed before the waiting
    // below begins.
    auto service = (*manager)->open(name);
    if (!service && base::is(service.error(), base::Kind::NotExist)) return {};
    if (!service) return base::fail(service.error());
    // Marked for deletion already (Kind::Exist): it only has to go.
    if (auto removed = (*service)->remove(); !removed && !base::is(removed.error(), base::Kind::Exist)) {
      return removed;
    }
  }  // the handle is closed here: the manager removes a service once no handle is left
  const auto deadline = wait.now() + wait.deadline;
  for (;;) {
    // Opening by name is the test: NotExist means that the service is gone, while a successful
    // open means that it is still marked for deletion.
    auto service = (*manager)->open(name);
    if (!service && base::is(service.error(), base::Kind::NotExist)) return {};
    if (!service) return base::fail(service.error());
    // Closes the handle just opened before sleeping; held across the pause, it would itself keep
    // the manager from removing the service.
    service->reset();
    if (wait.now() > deadline) {
      return base::fail(base::Error(
          fmt::format("der Dienst {} ist zum Löschen vorgemerkt, aber noch nicht entfernt", name),
          {base::Kind::DeadlineExceeded}));
    }
    sleepFor(wait, wait.pollInterval);
  }
}

// Takes the first part of the stored command line, the program, and drops its arguments. An empty
// command line gives an empty string.
std::string ExecutableOfCommandLine(std::string_view binaryPath) {
  auto parts = platform::process::splitCommandLine(binaryPath);
  return parts.empty() ? std::string() : parts.front();
}

// Combines two sources: the state comes from the output of "sc query", the executable from the
// configuration held by the manager. They are read one after the other, so a service deleted in
// between fails at the open.
base::Result<ServiceInfo> QueryService(std::string_view name, const RunScFunc& runSc, const ConnectFunc& connect) {
  const std::array<std::string, 2> args{"query", std::string(name)};
  auto output = runSc(args);
  // An sc that cannot be run says nothing about the service, also when the program is missing.
  if (!output) return base::fail(base::errorf("sc query: {}", output.error().text()));
  // A missing service is recognised here, before the manager is contacted, and keeps its kind
  // NotExist.
  auto state = ScQueryState(output->exitCode, output->text);
  if (!state) return base::fail(state.error());
  auto manager = connect();
  if (!manager) return base::fail(connectError(manager.error()));
  auto service = (*manager)->open(name);
  if (!service) return base::fail(service.error());
  auto config = (*service)->queryConfig();
  if (!config) return base::fail(config.error());
  return ServiceInfo{*state, ExecutableOfCommandLine(config->binaryPath)};
}

// Reads the numeric state from the output. InterpretScQuery runs first for its errors alone; its
// yes or no is dropped, since it cannot tell a paused or starting service from a stopped one.
base::Result<State> ScQueryState(int exitCode, std::string_view output) {
  auto running = InterpretScQuery(exitCode, output);
  if (!running) return base::fail(running.error());
  // "        STATE              : 4  RUNNING"
  for (std::size_t at = output.find("STATE"); at != std::string_view::npos; at = output.find("STATE", at + 5)) {
    std::size_t colon = output.find(':', at);
    std::size_t lineEnd = output.find('\n', at);
    // The colon must be on the same line as the word. In "SERVICE_NAME: MY_STATE" the next colon
    // belongs to the following line, so that hit is skipped. Without a final line end, lineEnd is
    // npos and larger than any colon found.
    if (colon == std::string_view::npos || colon > lineEnd) continue;
    std::size_t digits = output.find_first_not_of(' ', colon + 1);
    if (digits == std::string_view::npos) continue;
    unsigned number = 0;
    // Parsing stops at the first character that is not a digit: from "4  RUNNING" it takes 4.
    auto [end, ec] = std::from_chars(output.data() + digits, output.data() + output.size(), number);
    // Win32 numbers the service states from 1 to 7; checking the range first keeps other numbers
    // from being cast to State.
    if (ec != std::errc() || number < 1 || number > 7) continue;
    return static_cast<State>(number);
  }
  std::string_view shown = output;
  while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back()))) shown.remove_suffix(1);
  return base::fail(base::errorf("sc query: die Antwort nennt keinen Zustand: {}", shown));
}

// Tests for the entry that AddToAppsAndFeatures writes. A registry that cannot be read counts as
// not installed.
bool IsZRKServiceInstalled() { return platform::registry::keyExists(kAppsAndFeaturesKey).value_or(false); }

// Runs the system's sc program and collects its output; what the exit code and the text mean is
// left to InterpretScQuery.
base::Result<platform::process::Output> RunSc(std::span<const std::string> args) {
  return platform::process::runAndCollect(platform::scm::scProgram(), args, base::Context());
}

// Passes on the error of an sc that could not be run unchanged, whereas QueryService rewrites it
// as text without its kind.
base::Result<bool> IsServiceRunning(std::string_view name, const RunScFunc& runSc) {
  const std::array<std::string, 2> args{"query", std::string(name)};
  auto output = runSc(args);
  if (!output) return base::fail(output.error());
  return InterpretScQuery(output->exitCode, output->text);
}

// Turns exit code and text into running, not running or an error. A missing service is the error
// NotExist, so callers can tell it from a stopped one.
base::Result<bool> InterpretScQuery(int exitCode, std::string_view output) {
  constexpr int kServiceDoesNotExist = 1060;
  // Windows' sc exits with 1060 and says "FAILED 1060:"; an exit status of 8 bits (the host)
  // keeps only the text; Wine's sc prints nothing and exits with 1.
  const bool blank = output.find_first_not_of(" \t\r\n") == std::string_view::npos;
  const bool saysMissing = output.find("FAILED 1060:") != std::string_view::npos;
  // With exit code 0 the text is not searched for a missing service. Exit code 1 counts as missing
  // just when nothing was printed; with a message it is an ordinary failure.
  if (exitCode != 0 && (exitCode == kServiceDoesNotExist || saysMissing || (exitCode == 1 && blank))) {
    return base::fail(base::Error("der Service existiert nicht", {base::Kind::NotExist}));
  }
  if (exitCode != 0) {
    std::string_view text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) text.remove_prefix(1);
    // The trimmed output follows the code when there is some; otherwise the code stands alone, as
    // in "sc query: exit status 5".
    return base::fail(text.empty() ? base::errorf("sc query: exit status {}", exitCode)
                                   : base::errorf("sc query: exit status {}: {}", exitCode, text));
  }
  // The word "STOPPABLE", which sc prints for a running service, does not match here. Pending and
  // paused states contain neither word and give false.
  if (output.find("STOPPED") != std::string_view::npos) return false;
  return output.find("RUNNING") != std::string_view::npos;
}

}  // namespace zrk::service
