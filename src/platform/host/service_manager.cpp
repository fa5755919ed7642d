// Host stand-in of the service control manager. Each service is one JSON record below
// "<host root>/services"; every operation holds the file lock "services/.lock" while it
// reads and rewrites records (written to a temporary file and renamed into place), so several
// processes may use the database at once. A started service is a detached child; its state
// moves through the Windows states as the manager and the service report them, and a child
// that has gone without reporting counts as stopped.
#include "platform/service_manager.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/host/host_root.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "platform/signals.h"

namespace zrk::platform::scm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kServiceEnv = "ZRK_HOST_SERVICE";
// ERROR_PROCESS_ABORTED: the exit code of a service that ended without reporting it.
constexpr std::uint32_t kProcessAborted = 1067;

// The Windows texts of the errors the stand-in plays, without their final full stop as the
// Win32 layer shows them.
struct WinError {
  unsigned long code;
  std::string_view text;
  std::optional<base::Kind> kind;
};
constexpr WinError kAlreadyRunning{1056, "An instance of the service is already running", std::nullopt};
constexpr WinError kDoesNotExist{1060, "The specified service does not exist as an installed service",
                                 base::Kind::NotExist};
constexpr WinError kCannotAcceptControl{1061, "The service cannot accept control messages at this time",
                                        std::nullopt};
constexpr WinError kNotActive{1062, "The service has not been started", std::nullopt};
constexpr WinError kMarkedForDelete{1072, "The specified service has been marked for deletion", base::Kind::Exist};
constexpr WinError kExists{1073, "The specified service already exists", base::Kind::Exist};

base::Error serviceError(std::string_view what, std::string_view name, const WinError& e) {
  base::Error err = base::errorf("{} {}: {}", what, name, e.text);
  if (e.kind) err.tag(*e.kind);
  return err;
}

fs::path servicesFolder() { return host::hostRoot() / "services"; }

// Service names compare without regard to case, as their file names do.
std::string fileNameOf(std::string_view name) { return "s." + host::escapedName(name) + ".json"; }

struct Record {
  std::string name;
  std::string displayName;
  std::string description;
  std::string binaryPath;
  std::uint32_t startType = kServiceAutoStart;
  std::uint32_t errorControl = kServiceErrorIgnore;
  State state = State::Stopped;
  std::uint32_t pid = 0;
  // The process's start time in clock ticks since boot, so a reused process id is not mistaken
  // for the service.
  std::uint64_t pidStart = 0;
  std::uint32_t exitCode = 0;
  bool markedForDelete = false;
};

json toJson(const Record& r) {
  return json{{"name", r.name},
              {"displayName", r.displayName},
              {"description", r.description},
              {"binaryPath", r.binaryPath},
              {"startType", r.startType},
              {"errorControl", r.errorControl},
              {"state", static_cast<std::uint32_t>(r.state)},
              {"pid", r.pid},
              {"pidStart", r.pidStart},
              {"exitCode", r.exitCode},
              {"markedForDelete", r.markedForDelete}};
}

std::optional<Record> fromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Record r;
  try {
    r.name = j.at("name").get<std::string>();
    r.displayName = j.at("displayName").get<std::string>();
    r.description = j.value("description", "");
    r.binaryPath = j.at("binaryPath").get<std::string>();
    r.startType = j.at("startType").get<std::uint32_t>();
    r.errorControl = j.at("errorControl").get<std::uint32_t>();
    auto state = j.at("state").get<std::uint32_t>();
    if (state < 1 || state > 7) return std::nullopt;
    r.state = static_cast<State>(state);
    r.pid = j.at("pid").get<std::uint32_t>();
    r.pidStart = j.at("pidStart").get<std::uint64_t>();
    r.exitCode = j.at("exitCode").get<std::uint32_t>();
    r.markedForDelete = j.at("markedForDelete").get<bool>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return r;
}

// The start time of process `pid` in ticks since boot (field 22 of /proc/<pid>/stat), or
// nothing when it does not exist or has ended (a zombie).
std::optional<std::uint64_t> processStart(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  std::string processState;
  // After the name: state (3), then fields 4..22.
  fields >> processState;
  if (processState == "Z" || processState == "X" || processState == "x") return std::nullopt;
  for (int i = 4; i <= 22 && fields >> field; ++i) {
    if (i == 22) {
      try {
        return std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// The exclusive lock of the database, held across processes for the lifetime of the object.
class DatabaseLock {
 public:
  // With `createFolder` false a missing database fails (Kind::NotExist) instead of being made.
  static base::Result<DatabaseLock> acquire(bool createFolder = true) {
    fs::path folder = servicesFolder();
    std::error_code ec;
    if (createFolder) fs::create_directories(folder, ec);
    if (ec) return base::fail(fileError("create service database", folder, ec));
    auto lock = lockFile(folder / ".lock");
    if (!lock) return base::fail(lock.error());
    return DatabaseLock(std::move(*lock));
  }

 private:
  explicit DatabaseLock(std::unique_ptr<FileLock> lock) : lock_(std::move(lock)) {}
  std::unique_ptr<FileLock> lock_;
};

// Reading and writing records; callers hold the DatabaseLock.
base::Result<std::optional<Record>> load(std::string_view name) {
  fs::path file = servicesFolder() / fileNameOf(name);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::optional<Record>();
    return base::fail(fileError("open", file, std::error_code(EACCES, std::generic_category())));
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto record = fromJson(json::parse(text.str(), nullptr, /*allow_exceptions=*/false));
  if (!record) return base::failf("service database: the record {} is damaged", file.string());
  return std::optional<Record>(std::move(record));
}

base::Result<void> save(const Record& record) {
  const fs::path folder = servicesFolder();
  auto temporary = host::writeTemporary(folder, toJson(record).dump(2) + "\n");
  if (!temporary) return base::fail(temporary.error());
  return renamePath(*temporary, folder / fileNameOf(record.name));
}

base::Result<void> erase(std::string_view name) {
  fs::path file = servicesFolder() / fileNameOf(name);
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return base::fail(fileError("remove", file, ec));
  return {};
}

// Brings a record up to date: a service process that has gone counts as stopped, and a
// stopped service marked for deletion is removed (then the result is empty).
base::Result<std::optional<Record>> refresh(std::optional<Record> record) {
  if (!record) return record;
  if (record->state != State::Stopped) {
    auto started = processStart(record->pid);
    if (!started || *started != record->pidStart) {
      record->state = State::Stopped;
      record->exitCode = kProcessAborted;
      record->pid = 0;
      if (!record->markedForDelete) {
        if (auto saved = save(*record); !saved) return base::fail(saved.error());
      }
    }
  }
  if (record->state == State::Stopped && record->markedForDelete) {
    if (auto erased = erase(record->name); !erased) return base::fail(erased.error());
    return std::optional<Record>();
  }
  return record;
}

base::Result<std::optional<Record>> loadCurrent(std::string_view name) {
  auto record = load(name);
  if (!record) return record;
  return refresh(std::move(*record));
}

Status statusOf(const Record& r) {
  return Status{r.state, r.state == State::Stopped ? 0 : r.pid, r.exitCode};
}

class HostService final : public Service {
 public:
  explicit HostService(std::string name) : name_(std::move(name)) {}

  base::Result<void> setDescription(std::string_view description) override {
    return update("set description of", [&](Record& r) -> base::Result<void> {
      r.description = std::string(description);
      return {};
    });
  }

  base::Result<void> start() override {
    return update("start", [&](Record& r) -> base::Result<void> {
      if (r.markedForDelete) return base::fail(serviceError("start", name_, kMarkedForDelete));
      if (r.state != State::Stopped) return base::fail(serviceError("start", name_, kAlreadyRunning));
      auto commandLine = process::splitCommandLine(r.binaryPath);
      std::vector<std::string> args(commandLine.begin() + 1, commandLine.end());
      process::Options options;
      options.environment.emplace_back(std::string(kServiceEnv), r.name);
      auto pid = process::startDetached(commandLine.front(), args, options);
      if (!pid) return base::fail(base::wrap(fmt::format("start {}", name_), pid.error()));
      r.state = State::StartPending;
      r.pid = *pid;
      r.pidStart = processStart(*pid).value_or(0);
      r.exitCode = 0;
      return {};
    });
  }

  base::Result<Status> stop() override {
    Status status;
    auto updated = update("stop", [&](Record& r) -> base::Result<void> {
      if (r.state == State::Stopped) return base::fail(serviceError("stop", name_, kNotActive));
      if (r.state != State::Running && r.state != State::Paused) {
        return base::fail(serviceError("stop", name_, kCannotAcceptControl));
      }
      // SIGTERM is the stop control that the service side turns into its stop request.
      if (::kill(static_cast<pid_t>(r.pid), SIGTERM) != 0 && errno != ESRCH) {
        return base::failf("stop {}: {}", name_, std::strerror(errno));
      }
      r.state = State::StopPending;
      status = statusOf(r);
      return {};
    });
    if (!updated) return base::fail(updated.error());
    return status;
  }

  base::Result<Status> queryStatus() override {
    auto record = current("query status of");
    if (!record) return base::fail(record.error());
    return statusOf(*record);
  }

  base::Result<Config> queryConfig() override {
    auto record = current("query configuration of");
    if (!record) return base::fail(record.error());
    return Config{record->displayName, record->binaryPath, kServiceWin32OwnProcess, record->startType,
                  record->errorControl, "LocalSystem"};
  }

  base::Result<void> endProcess() override {
    std::uint32_t pid = 0;
    {
      auto record = current("end the process of");
      if (!record) return base::fail(record.error());
      if (record->state == State::Stopped) return base::fail(serviceError("end the process of", name_, kNotActive));
      pid = record->pid;
    }
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0 && errno != ESRCH) {
      return base::failf("end the process of {}: {}", name_, std::strerror(errno));
    }
    // The child is init's; it is gone once init has reaped it.
    for (int i = 0; i < 500 && processStart(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return {};
  }

  base::Result<void> remove() override {
    auto lock = DatabaseLock::acquire();
    if (!lock) return base::fail(lock.error());
    auto record = loadCurrent(name_);
    if (!record) return base::fail(record.error());
    if (!*record) return base::fail(serviceError("delete", name_, kMarkedForDelete));
    if ((*record)->markedForDelete) return base::fail(serviceError("delete", name_, kMarkedForDelete));
    if ((*record)->state == State::Stopped) return erase(name_);
    (*record)->markedForDelete = true;
    return save(**record);
  }

 private:
  // The current record; a service removed since it was opened is "marked for deletion", as
  // Windows answers on a handle to a deleted service.
  base::Result<Record> current(std::string_view what) {
    auto lock = DatabaseLock::acquire();
    if (!lock) return base::fail(lock.error());
    auto record = loadCurrent(name_);
    if (!record) return base::fail(record.error());
    if (!*record) return base::fail(serviceError(what, name_, kMarkedForDelete));
    return std::move(**record);
  }

  template <typename Change>
  base::Result<void> update(std::string_view what, Change change) {
    auto lock = DatabaseLock::acquire();
    if (!lock) return base::fail(lock.error());
    auto record = loadCurrent(name_);
    if (!record) return base::fail(record.error());
    if (!*record) return base::fail(serviceError(what, name_, kMarkedForDelete));
    if (auto changed = change(**record); !changed) return changed;
    return save(**record);
  }

  std::string name_;
};

class HostManager final : public Manager {
 public:
  base::Result<std::unique_ptr<Service>> open(std::string_view name) override {
    auto lock = DatabaseLock::acquire();
    if (!lock) return base::fail(lock.error());
    auto record = loadCurrent(name);
    if (!record) return base::fail(record.error());
    if (!*record) return base::fail(serviceError("open service", name, kDoesNotExist));
    return std::unique_ptr<Service>(std::make_unique<HostService>((*record)->name));
  }

  base::Result<std::unique_ptr<Service>> create(const NewService& service) override {
    if (service.name.empty() || service.binaryPath.empty()) {
      return base::fail(base::Error("create service: the name and the binary path must not be empty",
                                    {base::Kind::InvalidInput}));
    }
    auto lock = DatabaseLock::acquire();
    if (!lock) return base::fail(lock.error());
    auto existing = loadCurrent(service.name);
    if (!existing) return base::fail(existing.error());
    if (*existing) {
      return base::fail(serviceError("create service", service.name,
                                     (*existing)->markedForDelete ? kMarkedForDelete : kExists));
    }
    Record record;
    record.name = service.name;
    record.displayName = service.displayName;
    record.binaryPath = service.binaryPath;
    if (auto saved = save(record); !saved) return base::fail(saved.error());
    return std::unique_ptr<Service>(std::make_unique<HostService>(service.name));
  }
};

// The service side's report of its own state; ignored once the record belongs to another
// process (the service was restarted or removed meanwhile).
class HostReporter final : public ServiceReporter {
 public:
  explicit HostReporter(std::string name) : name_(std::move(name)) {}
  void report(State state, std::uint32_t exitCode) override {
    auto lock = DatabaseLock::acquire(/*createFolder=*/false);
    if (!lock) return;
    auto record = load(name_);
    if (!record || !*record || (*record)->pid != static_cast<std::uint32_t>(::getpid())) return;
    Record& r = **record;
    r.state = state;
    if (state == State::Stopped) {
      r.exitCode = exitCode;
      r.pid = 0;
      if (r.markedForDelete) {
        (void)erase(name_);
        return;
      }
    }
    (void)save(r);
  }

 private:
  std::string name_;
};

// False once the service's record is gone or names another process; true also when the
// database cannot be read for a moment.
bool ownsRecord(const std::string& name) {
  std::error_code ec;
  if (!fs::exists(servicesFolder(), ec)) return false;
  auto lock = DatabaseLock::acquire(/*createFolder=*/false);
  if (!lock) return !base::is(lock.error(), base::Kind::NotExist);
  auto record = load(name);
  if (!record) return true;
  return *record && (*record)->pid == static_cast<std::uint32_t>(::getpid());
}

}  // namespace

base::Result<std::unique_ptr<Manager>> connect() { return std::unique_ptr<Manager>(std::make_unique<HostManager>()); }

std::string scProgram() {
  if (auto configured = getEnv("ZRK_HOST_SC"); configured && !configured->empty()) return *configured;
  if (auto self = selfExecutablePath()) {
    fs::path beside = self->parent_path() / "zrk-sc";
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return "zrk-sc";
}

bool serveAsService(std::string_view name, const ServiceMain& serviceMain) {
  auto started = getEnv(kServiceEnv);
  if (!started || started->empty()) return false;
  (void)name;  // the stand-in names the service in the environment
  base::Context stop;
  cancelOnInterrupt(stop);
  // A service whose record is gone (its host root was removed, as a test's folder is) or
  // belongs to another process has no manager left to stop it; it stops itself.
  base::Context watching = stop.child();
  std::thread orphanWatch([watching, serviceName = *started] {
    while (watching.waitFor(std::chrono::milliseconds(500))) {
      if (!ownsRecord(serviceName)) {
        watching.cancel();
        return;
      }
    }
  });
  struct Tracking final : ServiceReporter {
    HostReporter inner;
    State last = State::StartPending;
    explicit Tracking(std::string n) : inner(std::move(n)) {}
    void report(State state, std::uint32_t exitCode) override {
      last = state;
      inner.report(state, exitCode);
    }
  } reporter(*started);
  serviceMain(reporter, watching);
  watching.cancel();
  orphanWatch.join();
  if (reporter.last != State::Stopped) reporter.report(State::Stopped, 0);
  return true;
}

}  // namespace zrk::platform::scm
