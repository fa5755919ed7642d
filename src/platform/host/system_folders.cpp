#include "platform/system_folders.h"

namespace zrk::platform {

// The host stands in for Windows with the Filesystem Hierarchy Standard's homes of the same
// roles: variable program data and add-on software packages.
std::filesystem::path programDataFolder() { return "/var/lib"; }
std::filesystem::path programFilesFolder() { return "/opt"; }

}  // namespace zrk::platform
