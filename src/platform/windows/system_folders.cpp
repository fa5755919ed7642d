#include "platform/system_folders.h"

#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

// The root of the drive that holds Windows ("C:\" as a rule).
std::filesystem::path systemDriveRoot() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return L"C:\\";
  return std::filesystem::path(buffer).root_path();
}

}  // namespace

std::filesystem::path programDataFolder() { return systemDriveRoot() / L"ProgramData"; }
std::filesystem::path programFilesFolder() { return systemDriveRoot() / L"Program Files"; }

}  // namespace zrk::platform
