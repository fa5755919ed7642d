#pragma once

#include <filesystem>

namespace zrk::platform {

// The system's folder for machine-wide program data, used when the "ProgramData" variable is
// missing. Windows: the known folder FOLDERID_ProgramData (SHGetKnownFolderPath; "ProgramData"
// on the system drive when it cannot be read); host: "/var/lib".
std::filesystem::path programDataFolder();

// The system's folder for installed programs, used when the "ProgramFiles" variable is
// missing. Windows: the known folder FOLDERID_ProgramFiles ("Program Files" on the system drive
// when it cannot be read); host: "/opt".
std::filesystem::path programFilesFolder();

// The machine's program-data folder as the system defines it, for a process whose environment
// need not name it (a service started by the service manager: Wine gives those
// ProgramData=C:\users\Public). Windows: programDataFolder(), whatever the environment says;
// host, which has no such system setting: the "ProgramData" variable when it is set (tests
// point it into a folder of their own), else programDataFolder().
std::filesystem::path machineProgramDataFolder();

}  // namespace zrk::platform
