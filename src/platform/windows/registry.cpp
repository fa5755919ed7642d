// The registry below HKEY_LOCAL_MACHINE through the Win32 API, always in the 64-bit view.
#include "platform/registry.h"

#include <string>
#include <vector>

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform::registry {
namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

base::Error regError(std::string_view what, std::string_view keyPath, LSTATUS status) {
  return win32::systemError(fmt::format("{} {}", what, keyPath), static_cast<unsigned long>(status));
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_ != nullptr) RegCloseKey(handle_);
  }
  HKEY* out() { return &handle_; }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

base::Result<void> open(std::string_view keyPath, REGSAM access, Key& key) {
  std::wstring path = win32::toWide(keyPath);
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | kView, key.out());
  if (status != ERROR_SUCCESS) return base::fail(regError("registry key", keyPath, status));
  return {};
}

}  // namespace

base::Result<void> createKey(std::string_view keyPath) {
  std::wstring path = win32::toWide(keyPath);
  Key key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE | kView, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return base::fail(regError("create registry key", keyPath, status));
  return {};
}

base::Result<bool> keyExists(std::string_view keyPath) {
  Key key;
  std::wstring path = win32::toWide(keyPath);
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE | kView, key.out());
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return false;
  return base::fail(regError("registry key", keyPath, status));
}

base::Result<void> setString(std::string_view keyPath, std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return base::fail(base::Error(fmt::format("registry value {} of {}: a string holds no NUL character", name, keyPath),
                                  {base::Kind::InvalidInput}));
  }
  Key key;
  if (auto opened = open(keyPath, KEY_SET_VALUE, key); !opened) return opened;
  std::wstring wideName = win32::toWide(name);
  std::wstring wideValue = win32::toWide(value);
  DWORD bytes = static_cast<DWORD>((wideValue.size() + 1) * sizeof(wchar_t));
  LSTATUS status = RegSetValueExW(key.get(), wideName.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(wideValue.c_str()), bytes);
  if (status != ERROR_SUCCESS) return base::fail(regError("set registry value of", keyPath, status));
  return {};
}

base::Result<std::string> queryString(std::string_view keyPath, std::string_view name) {
  Key key;
  if (auto opened = open(keyPath, KEY_QUERY_VALUE, key); !opened) return base::fail(opened.error());
  std::wstring wideName = win32::toWide(name);
  // The value may change between the size query and the read; retry with the new size.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return base::fail(regError("registry value " + std::string(name) + " of", keyPath, status));
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      return base::fail(base::Error(fmt::format("registry value {} of {} is no string", name, keyPath),
                                    {base::Kind::InvalidInput}));
    }
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &capacity);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return base::fail(regError("registry value " + std::string(name) + " of", keyPath, status));
    // The stored data need not end with a terminator; cut at the first one or at the size read.
    std::size_t length = capacity / sizeof(wchar_t);
    std::wstring_view text(buffer.data(), length);
    if (auto end = text.find(L'\0'); end != std::wstring_view::npos) text = text.substr(0, end);
    return win32::toUtf8(text);
  }
  return base::failf("registry value {} of {} keeps changing", name, keyPath);
}

base::Result<void> setDword(std::string_view keyPath, std::string_view name, std::uint32_t value) {
  Key key;
  if (auto opened = open(keyPath, KEY_SET_VALUE, key); !opened) return opened;
  std::wstring wideName = win32::toWide(name);
  DWORD data = value;
  LSTATUS status = RegSetValueExW(key.get(), wideName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                  sizeof(data));
  if (status != ERROR_SUCCESS) return base::fail(regError("set registry value of", keyPath, status));
  return {};
}

base::Result<std::uint32_t> queryDword(std::string_view keyPath, std::string_view name) {
  Key key;
  if (auto opened = open(keyPath, KEY_QUERY_VALUE, key); !opened) return base::fail(opened.error());
  std::wstring wideName = win32::toWide(name);
  DWORD type = 0;
  DWORD data = 0;
  DWORD bytes = sizeof(data);
  LSTATUS status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes);
  // A longer value of another type answers ERROR_MORE_DATA; the type is known then as well.
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
    return base::fail(regError("registry value " + std::string(name) + " of", keyPath, status));
  }
  if (type != REG_DWORD || status != ERROR_SUCCESS || bytes != sizeof(data)) {
    return base::fail(base::Error(fmt::format("registry value {} of {} is no DWORD", name, keyPath),
                                  {base::Kind::InvalidInput}));
  }
  return static_cast<std::uint32_t>(data);
}

base::Result<void> deleteKey(std::string_view keyPath) {
  // RegDeleteTreeW has no view flag; open the key in the 64-bit view and delete below it,
  // then the key itself with RegDeleteKeyExW.
  std::wstring path = win32::toWide(keyPath);
  {
    Key key;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, DELETE | KEY_ENUMERATE_SUB_KEYS |
                                   KEY_QUERY_VALUE | KEY_SET_VALUE | kView, key.out());
    if (status != ERROR_SUCCESS) return base::fail(regError("delete registry key", keyPath, status));
    status = RegDeleteTreeW(key.get(), nullptr);
    if (status != ERROR_SUCCESS) return base::fail(regError("delete registry key", keyPath, status));
  }
  LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), kView, 0);
  if (status != ERROR_SUCCESS) return base::fail(regError("delete registry key", keyPath, status));
  return {};
}

base::Result<std::string> machineGuid() { return queryString(kCryptographyKey, kMachineGuidValue); }

}  // namespace zrk::platform::registry
