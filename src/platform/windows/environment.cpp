#include "platform/environment.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

// Names the system cannot hold, refused with the host layer's text.
base::Result<void> checkName(std::string_view name, std::string_view operation) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return base::fail(base::errorf("{} {}: Invalid argument", operation, name).tag(base::Kind::InvalidInput));
  }
  return {};
}

// Keeps the C runtime's copy of the environment (getenv, _wgetenv) in step with the
// process environment that Win32 and child processes see. The runtime cannot hold an empty
// value, so an empty value only removes its copy there.
void syncRuntimeCopy(const std::wstring& name, const std::wstring* value) {
  std::wstring assignment = name + L"=";
  if (value != nullptr) assignment += *value;
  ::_wputenv(assignment.c_str());
}

}  // namespace

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (entry[0] == L'=') continue;
    entries.push_back(win32::toUtf8(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::optional<std::string> getEnv(std::string_view name) {
  if (!checkName(name, "getenv")) return std::nullopt;
  std::wstring wideName = win32::toWide(name);
  std::wstring value(256, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return win32::toUtf8(value);
    }
    value.assign(n, L'\0');  // n is the size needed, terminator included
  }
}

base::Result<void> setEnv(std::string_view name, std::string_view value) {
  if (auto ok = checkName(name, "setenv"); !ok) return ok;
  std::wstring wideName = win32::toWide(name);
  std::wstring wideValue = win32::toWide(value);
  if (!::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) {
    return base::fail(win32::lastError(fmt::format("setenv {}", name)));
  }
  syncRuntimeCopy(wideName, wideValue.empty() ? nullptr : &wideValue);
  return {};
}

base::Result<void> unsetEnv(std::string_view name) {
  if (auto ok = checkName(name, "unsetenv"); !ok) return ok;
  std::wstring wideName = win32::toWide(name);
  if (!::SetEnvironmentVariableW(wideName.c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return base::fail(win32::lastError(fmt::format("unsetenv {}", name)));
  }
  syncRuntimeCopy(wideName, nullptr);
  return {};
}

}  // namespace zrk::platform
