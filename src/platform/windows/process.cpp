// Child processes through CreateProcessW. The argument list becomes one command line by the
// quoting that CommandLineToArgvW undoes; nothing is pasted together unquoted.
#include "platform/process.h"

#include <algorithm>
#include <cwctype>
#include <utility>

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform::process {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

bool sameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return towupper(x) == towupper(y); });
}

// This process's environment with the options' variables set; empty when there are none,
// so the child simply inherits.
std::wstring environmentBlock(const Options& options) {
  if (options.environment.empty()) return {};
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.environment) {
    std::wstring wideName = win32::toWide(name);
    std::erase_if(entries, [&](const std::wstring& entry) {
      // Entries such as "=C:=C:\\" start with '='; their name runs to the second '='.
      auto eq = entry.find(L'=', 1);
      return eq != std::wstring::npos && sameName(std::wstring_view(entry).substr(0, eq), wideName);
    });
    entries.push_back(wideName + L"=" + win32::toWide(value));
  }
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

constexpr int kStartAttempts = 3;
constexpr DWORD kStartRetryPauseMs = 200;

struct Child {
  Handle process;
  DWORD id = 0;
};

base::Result<Child> create(std::string_view program, std::span<const std::string> args, const Options& options,
                           DWORD flags, STARTUPINFOW& startup, bool inheritHandles) {
  std::wstring commandLine = win32::toWide(joinCommandLine(program, args));
  std::wstring environment = environmentBlock(options);
  std::wstring folder = options.workingDirectory.wstring();
  PROCESS_INFORMATION info{};
  auto start = [&] {
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                          flags | CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : environment.data(),
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info);
  };
  // A start can fail for a moment while the system is short of resources (under Wine also
  // with an internal error while another process ends): such a start is tried again, since a
  // missing sc or cmd would end the whole run. Any other failure is the program's own.
  for (int attempt = 1; !start(); ++attempt) {
    DWORD error = GetLastError();
    bool passing = error == ERROR_INTERNAL_ERROR || error == ERROR_NOT_ENOUGH_MEMORY ||
                   error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_COMMITMENT_LIMIT;
    if (!passing || attempt == kStartAttempts) {
      SetLastError(error);
      return base::fail(win32::lastError(fmt::format("start {}", program)));
    }
    Sleep(kStartRetryPauseMs);
  }
  CloseHandle(info.hThread);
  Child child;
  *child.process.out() = info.hProcess;
  child.id = info.dwProcessId;
  return child;
}

base::Error cancelled(std::string_view program, const base::Context& ctx) {
  return base::wrap(fmt::format("run {}", program),
                    ctx.err().value_or(base::Error("cancelled", {base::Kind::Cancelled})));
}

// A copy of one of this process's standard handles that a child can inherit; null when the
// handle is missing.
Handle inheritableCopy(HANDLE handle) {
  Handle copy;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return copy;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), copy.out(), 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

int exitCodeOf(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}

}  // namespace

std::string systemProgram(std::string_view name) {
  std::wstring folder(MAX_PATH, L'\0');
  UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length > folder.size()) {
    folder.resize(length);
    length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  // Without the system folder (never expected) the path of the usual one.
  if (length == 0) return "C:\\Windows\\System32\\" + std::string(name) + ".exe";
  folder.resize(length);
  return win32::toUtf8(folder) + "\\" + std::string(name) + ".exe";
}

base::Result<Output> runAndCollect(std::string_view program, std::span<const std::string> args,
                                   const base::Context& ctx, const Options& options) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle readEnd;
  Handle writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0)) {
    return base::fail(win32::lastError(fmt::format("start {}: pipe", program)));
  }
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                         nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  auto child = create(program, args, options, CREATE_NO_WINDOW, startup, true);
  if (!child) return base::fail(child.error());
  writeEnd.reset();

  Output result;
  char buffer[4096];
  for (;;) {
    if (ctx.done()) {
      TerminateProcess(child->process.get(), 1);
      WaitForSingleObject(child->process.get(), INFINITE);
      return base::fail(cancelled(program, ctx));
    }
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
    if (available == 0) {
      WaitForSingleObject(child->process.get(), 20);
      continue;
    }
    DWORD read = 0;
    if (!ReadFile(readEnd.get(), buffer, std::min<DWORD>(available, sizeof(buffer)), &read, nullptr) || read == 0) {
      break;
    }
    result.text.append(buffer, read);
  }
  WaitForSingleObject(child->process.get(), INFINITE);
  result.exitCode = exitCodeOf(child->process.get());
  return result;
}

base::Result<std::uint32_t> startDetached(std::string_view program, std::span<const std::string> args,
                                          const Options& options) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  auto child = create(program, args, options, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, startup, false);
  if (!child) return base::fail(child.error());
  return static_cast<std::uint32_t>(child->id);
}

base::Result<int> runAttached(std::string_view program, std::span<const std::string> args, const base::Context& ctx,
                              const Options& options) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                         nullptr));
  Handle out = inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
  Handle err = inheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  auto child = create(program, args, options, 0, startup, true);
  if (!child) return base::fail(child.error());
  for (;;) {
    if (WaitForSingleObject(child->process.get(), 20) == WAIT_OBJECT_0) return exitCodeOf(child->process.get());
    if (ctx.done()) {
      // The child shares the console and has the Ctrl+C as well; it gets the grace period to
      // end on its own before it is ended.
      const auto grace = options.attachedGrace.count();
      if (WaitForSingleObject(child->process.get(), static_cast<DWORD>(grace)) != WAIT_OBJECT_0) {
        TerminateProcess(child->process.get(), 1);
      }
      WaitForSingleObject(child->process.get(), INFINITE);
      return base::fail(cancelled(program, ctx));
    }
  }
}

}  // namespace zrk::platform::process
