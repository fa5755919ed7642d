#include "platform/protected_folders.h"

#include <string_view>

#include "platform/environment.h"
#include "platform/system_folders.h"

namespace zrk::platform {

std::vector<std::filesystem::path> protectedSystemFolders() {
  std::vector<std::filesystem::path> folders = {
      "/",     "/bin",  "/boot", "/dev", "/etc",      "/home", "/lib", "/lib64", "/media", "/mnt", "/opt",
      "/proc", "/root", "/run",  "/sbin", "/srv",     "/sys",  "/tmp", "/usr",   "/var",   "/var/lib",
      programDataFolder(), programFilesFolder()};
  for (std::string_view variable : {"HOME", "ProgramData", "ProgramFiles", "TMPDIR"}) {
    if (auto value = getEnv(variable); value && !value->empty()) {
      folders.emplace_back(std::u8string(value->begin(), value->end()));
    }
  }
  return folders;
}

}  // namespace zrk::platform
