#include "platform/self_path.h"

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

#include <string>

namespace zrk::platform {

base::Result<std::filesystem::path> selfExecutablePath() {
  // GetModuleFileNameW truncates silently when the buffer is too small; grow until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return base::failf("der Pfad der eigenen Programmdatei ist unbekannt (Fehler {})",
                         static_cast<unsigned long>(GetLastError()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) {
      return base::failf("der Pfad der eigenen Programmdatei ist zu lang");
    }
    buffer.resize(buffer.size() * 2);
  }
}

base::Result<std::filesystem::path> currentFolder() {
  // The length asked for includes the terminating zero; the one returned then does not.
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(needed, L'\0');
  const DWORD length = needed == 0 ? 0 : GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return base::fail(win32::lastError("GetCurrentDirectory"));
  buffer.resize(length);
  return std::filesystem::path(buffer);
}

base::Result<void> setCurrentFolder(const std::filesystem::path& folder) {
  if (!SetCurrentDirectoryW(folder.c_str())) {
    return base::fail(win32::lastError("SetCurrentDirectory " + win32::toUtf8(folder.wstring())));
  }
  return {};
}

}  // namespace zrk::platform
