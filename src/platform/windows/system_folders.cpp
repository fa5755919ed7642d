#include "platform/system_folders.h"

#include <shlobj.h>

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

// The folder the system keeps for `id`; `fallback` below the system drive when it has none.
std::filesystem::path knownFolder(REFKNOWNFOLDERID id, const wchar_t* fallback) {
  PWSTR found = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found)) && found != nullptr) folder = found;
  CoTaskMemFree(found);
  return folder.empty() ? systemDriveRoot() / fallback : folder;
}

}  // namespace

std::filesystem::path programDataFolder() { return knownFolder(FOLDERID_ProgramData, L"ProgramData"); }
std::filesystem::path programFilesFolder() { return knownFolder(FOLDERID_ProgramFiles, L"Program Files"); }
std::filesystem::path machineProgramDataFolder() { return programDataFolder(); }

}  // namespace zrk::platform
