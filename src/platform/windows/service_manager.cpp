// The service control manager through the Win32 API. Each handle lives in one owner that
// closes it with CloseServiceHandle, so every path closes what it opened.
#include "platform/service_manager.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/system_folders.h"
#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform::scm {
namespace {

base::Error scmError(std::string_view what, std::string_view name, DWORD code) {
  base::Error err = win32::systemError(name.empty() ? std::string(what) : fmt::format("{} {}", what, name), code);
  switch (code) {
    case ERROR_SERVICE_DOES_NOT_EXIST:
      err.tag(base::Kind::NotExist);
      break;
    case ERROR_SERVICE_EXISTS:
    case ERROR_SERVICE_MARKED_FOR_DELETE:
    case ERROR_DUPLICATE_SERVICE_NAME:
      err.tag(base::Kind::Exist);
      break;
    default:
      break;
  }
  return err;
}

class Handle {
 public:
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

Status statusOf(const SERVICE_STATUS_PROCESS& s) {
  return Status{static_cast<State>(s.dwCurrentState), s.dwProcessId, s.dwWin32ExitCode};
}

Status statusOf(const SERVICE_STATUS& s) { return Status{static_cast<State>(s.dwCurrentState), 0, s.dwWin32ExitCode}; }

class WinService final : public Service {
 public:
  WinService(SC_HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  base::Result<void> setDescription(std::string_view description) override {
    std::wstring text = win32::toWide(description);
    SERVICE_DESCRIPTIONW info{};
    info.lpDescription = text.data();
    if (!ChangeServiceConfig2W(handle_.get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
      return base::fail(scmError("set description of", name_, GetLastError()));
    }
    return {};
  }

  base::Result<void> start() override {
    if (!StartServiceW(handle_.get(), 0, nullptr)) return base::fail(scmError("start", name_, GetLastError()));
    return {};
  }

  base::Result<Status> stop() override {
    SERVICE_STATUS status{};
    if (!ControlService(handle_.get(), SERVICE_CONTROL_STOP, &status)) {
      return base::fail(scmError("stop", name_, GetLastError()));
    }
    return statusOf(status);
  }

  base::Result<Status> queryStatus() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(handle_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed)) {
      return base::fail(scmError("query status of", name_, GetLastError()));
    }
    return statusOf(status);
  }

  base::Result<Config> queryConfig() override {
    DWORD needed = 0;
    QueryServiceConfigW(handle_.get(), nullptr, 0, &needed);
    DWORD code = GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) return base::fail(scmError("query configuration of", name_, code));
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(handle_.get(), config, needed, &needed)) {
      return base::fail(scmError("query configuration of", name_, GetLastError()));
    }
    auto text = [](const wchar_t* s) { return s == nullptr ? std::string() : win32::toUtf8(s); };
    return Config{text(config->lpDisplayName), text(config->lpBinaryPathName), config->dwServiceType,
                  config->dwStartType, config->dwErrorControl, text(config->lpServiceStartName)};
  }

  base::Result<void> endProcess() override {
    auto status = queryStatus();
    if (!status) return base::fail(status.error());
    if (status->state == State::Stopped || status->processId == 0) {
      return base::fail(scmError("end the process of", name_, ERROR_SERVICE_NOT_ACTIVE));
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, status->processId);
    if (process == nullptr) return base::fail(scmError("end the process of", name_, GetLastError()));
    constexpr UINT kProcessAborted = ERROR_PROCESS_ABORTED;
    BOOL ended = TerminateProcess(process, kProcessAborted);
    DWORD code = ended ? ERROR_SUCCESS : GetLastError();
    if (ended) WaitForSingleObject(process, 10'000);
    CloseHandle(process);
    if (!ended) return base::fail(scmError("end the process of", name_, code));
    return {};
  }

  base::Result<void> remove() override {
    if (!DeleteService(handle_.get())) return base::fail(scmError("delete", name_, GetLastError()));
    return {};
  }

 private:
  Handle handle_;
  std::string name_;
};

// The key of a service's settings; its REG_MULTI_SZ value "Environment" holds NAME=value
// entries that the manager adds to the service's environment.
std::wstring serviceKey(std::wstring_view name) {
  return L"SYSTEM\\CurrentControlSet\\Services\\" + std::wstring(name);
}

// The machine folders of this process that differ from the system's own: an installation run
// with folders of its own (a test's ProgramData and ProgramFiles, the host root of the
// stand-ins) hands them on to the service it creates, which otherwise would look for its
// configuration in the system's folders. On a machine without such folders this is empty.
std::wstring inheritedEnvironment() {
  std::wstring block;
  auto add = [&](std::string_view name, const std::filesystem::path& system) {
    auto value = getEnv(name);
    if (!value || value->empty()) return;
    std::error_code ec;
    if (!system.empty() && std::filesystem::equivalent(win32::toWide(*value), system, ec)) return;
    block += win32::toWide(name) + L"=" + win32::toWide(*value) + L'\0';
  };
  add("ProgramData", programDataFolder());
  add("ProgramFiles", programFilesFolder());
  add("ZRK_HOST_ROOT", {});
  return block;
}

base::Result<void> storeEnvironment(std::string_view name, const std::wstring& block) {
  HKEY key = nullptr;
  const std::wstring path = serviceKey(win32::toWide(name));
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key);
  if (opened != ERROR_SUCCESS) {
    return base::fail(win32::systemError("open the settings of service " + std::string(name), opened));
  }
  const std::wstring value = block + L'\0';  // a REG_MULTI_SZ ends with an empty string
  LSTATUS set = RegSetValueExW(key, L"Environment", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                               static_cast<DWORD>(value.size() * sizeof(wchar_t)));
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) {
    return base::fail(win32::systemError("store the environment of service " + std::string(name), set));
  }
  return {};
}

// Windows' manager applies the "Environment" value itself; Wine's does not, so the service
// applies it again when it starts (on Windows the values are the same).
void applyStoredEnvironment(const std::wstring& name) {
  HKEY key = nullptr;
  const std::wstring path = serviceKey(name);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring block;
  if (RegQueryValueExW(key, L"Environment", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    block.resize(bytes / sizeof(wchar_t) + 1);
    LSTATUS read = RegQueryValueExW(key, L"Environment", nullptr, &type, reinterpret_cast<BYTE*>(block.data()), &bytes);
    block.resize(read == ERROR_SUCCESS ? bytes / sizeof(wchar_t) : 0);
  }
  RegCloseKey(key);
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find(L'\0', at);
    if (end == std::wstring::npos) end = block.size();
    std::wstring entry = block.substr(at, end - at);
    at = end + 1;
    std::size_t eq = entry.find(L'=');
    if (eq == 0 || eq == std::wstring::npos) continue;
    (void)setEnv(win32::toUtf8(entry.substr(0, eq)), win32::toUtf8(entry.substr(eq + 1)));
  }
}

class WinManager final : public Manager {
 public:
  explicit WinManager(SC_HANDLE handle) : handle_(handle) {}

  base::Result<std::unique_ptr<Service>> open(std::string_view name) override {
    std::wstring wide = win32::toWide(name);
    SC_HANDLE service = OpenServiceW(handle_.get(), wide.c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) return base::fail(scmError("open service", name, GetLastError()));
    return std::unique_ptr<Service>(std::make_unique<WinService>(service, std::string(name)));
  }

  base::Result<std::unique_ptr<Service>> create(const NewService& s) override {
    std::wstring name = win32::toWide(s.name);
    std::wstring display = win32::toWide(s.displayName);
    std::wstring binary = win32::toWide(s.binaryPath);
    SC_HANDLE service = CreateServiceW(handle_.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) return base::fail(scmError("create service", s.name, GetLastError()));
    auto created = std::make_unique<WinService>(service, s.name);
    if (std::wstring inherited = inheritedEnvironment(); !inherited.empty()) {
      if (auto stored = storeEnvironment(s.name, inherited); !stored) {
        (void)created->remove();
        return base::fail(stored.error());
      }
    }
    return std::unique_ptr<Service>(std::move(created));
  }

 private:
  Handle handle_;
};

// The service side. The dispatcher calls serviceMain on a thread of its own and the control
// handler on the dispatcher's thread; the status handle and the stop context are shared.
struct Dispatch {
  std::wstring name;
  const ServiceMain* serviceMain = nullptr;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  base::Context stop;
  std::mutex lock;
  DWORD checkPoint = 0;
  DWORD lastState = SERVICE_START_PENDING;
};
Dispatch* current = nullptr;

void setStatus(State state, std::uint32_t exitCode) {
  std::lock_guard guard(current->lock);
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = static_cast<DWORD>(state);
  status.dwControlsAccepted = state == State::Running ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exitCode;
  bool pending = state == State::StartPending || state == State::StopPending;
  status.dwCheckPoint = pending ? ++current->checkPoint : 0;
  status.dwWaitHint = pending ? 10'000 : 0;
  current->lastState = status.dwCurrentState;
  SetServiceStatus(current->statusHandle, &status);
}

class WinReporter final : public ServiceReporter {
 public:
  void report(State state, std::uint32_t exitCode) override { setStatus(state, exitCode); }
};

DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      setStatus(State::StopPending, 0);
      current->stop.cancel();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceEntry(DWORD argc, LPWSTR* argv) {
  // The manager passes the name the service was installed under first.
  applyStoredEnvironment(argc > 0 && argv[0] != nullptr ? std::wstring(argv[0]) : current->name);
  current->statusHandle = RegisterServiceCtrlHandlerExW(current->name.c_str(), controlHandler, nullptr);
  if (current->statusHandle == nullptr) return;
  WinReporter reporter;
  (*current->serviceMain)(reporter, current->stop);
  bool stopped;
  {
    std::lock_guard guard(current->lock);
    stopped = current->lastState == SERVICE_STOPPED;
  }
  if (!stopped) setStatus(State::Stopped, 0);
}

}  // namespace

base::Result<std::unique_ptr<Manager>> connect() {
  SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (handle == nullptr) return base::fail(scmError("connect to the service control manager", "", GetLastError()));
  return std::unique_ptr<Manager>(std::make_unique<WinManager>(handle));
}

std::string scProgram() { return process::systemProgram("sc"); }

bool serveAsService(std::string_view name, const ServiceMain& serviceMain) {
  static Dispatch dispatch;
  dispatch.name = win32::toWide(name);
  dispatch.serviceMain = &serviceMain;
  current = &dispatch;
  SERVICE_TABLE_ENTRYW table[] = {{dispatch.name.data(), serviceEntry}, {nullptr, nullptr}};
  // Fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process runs from a console.
  return StartServiceCtrlDispatcherW(table) != FALSE;
}

}  // namespace zrk::platform::scm
