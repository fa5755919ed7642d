#include "platform/system_folders.h"

#include <cstdlib>

namespace zrk::platform {

// The host stands in for Windows with the Filesystem Hierarchy Standard's homes of the same
// roles: variable program data and add-on software packages.
std::filesystem::path programDataFolder() { return "/var/lib"; }
std::filesystem::path programFilesFolder() { return "/opt"; }

std::filesystem::path machineProgramDataFolder() {
  const char* variable = std::getenv("ProgramData");
  return variable != nullptr && *variable != '\0' ? std::filesystem::path(variable) : programDataFolder();
}

}  // namespace zrk::platform
