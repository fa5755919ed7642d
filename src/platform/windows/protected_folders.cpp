#include "platform/protected_folders.h"

#include <string_view>

#include "platform/environment.h"
#include "platform/windows/win32.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace zrk::platform {
namespace {

void addKnownFolder(std::vector<std::filesystem::path>& folders, REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path && *path) {
    folders.emplace_back(path);
  }
  ::CoTaskMemFree(path);
}

}  // namespace

std::vector<std::filesystem::path> protectedSystemFolders() {
  std::vector<std::filesystem::path> folders;
  for (const KNOWNFOLDERID* id :
       {&FOLDERID_Windows, &FOLDERID_System, &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
        &FOLDERID_ProgramFilesCommon, &FOLDERID_ProgramData, &FOLDERID_Profile, &FOLDERID_UserProfiles,
        &FOLDERID_Public, &FOLDERID_Desktop, &FOLDERID_Documents, &FOLDERID_Downloads, &FOLDERID_RoamingAppData,
        &FOLDERID_LocalAppData}) {
    addKnownFolder(folders, *id);
  }
  for (std::string_view variable : {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432",
                                    "ProgramData", "USERPROFILE", "PUBLIC", "APPDATA", "LOCALAPPDATA"}) {
    if (auto value = getEnv(variable); value && !value->empty()) {
      folders.emplace_back(std::u8string(value->begin(), value->end()));
    }
  }
  return folders;
}

}  // namespace zrk::platform
