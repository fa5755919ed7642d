#pragma once

#include <filesystem>

namespace zrk::platform {

// The system's folder for machine-wide program data, used when the "ProgramData" variable is
// missing. Windows: "ProgramData" on the system drive; host: "/var/lib".
std::filesystem::path programDataFolder();

// The system's folder for installed programs, used when the "ProgramFiles" variable is
// missing. Windows: "Program Files" on the system drive; host: "/opt".
std::filesystem::path programFilesFolder();

}  // namespace zrk::platform
