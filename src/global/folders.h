#pragma once

#include <filesystem>
#include <string_view>

namespace zrk::global {

// The maker's folder and the suite's folder below the system's program folders.
inline constexpr std::string_view kMakerFolderName = "QUENZ Rechenzentrum AG";
inline constexpr std::string_view kSuiteFolderName = "QUENZ-Veltrana";

// The suite's configuration folder: %ProgramData%\QUENZ Rechenzentrum AG\QUENZ-Veltrana.
// When "ProgramData" is not set the system's own program-data folder is used (Windows: the
// known folder, "C:\ProgramData" as a rule; host: "/var/lib").
std::filesystem::path DefaultZRKConfigDirectory();

// The suite's configuration folder below the machine's program-data folder as the system
// defines it (platform::machineProgramDataFolder), for a service whose environment may name
// another one.
std::filesystem::path MachineZRKConfigDirectory();

// The suite's installation folder: %ProgramFiles%\QUENZ Rechenzentrum AG\QUENZ-Veltrana.
// When "ProgramFiles" is not set the system's program folder is used (Windows: the known
// folder, "C:\Program Files" as a rule; host: "/opt").
std::filesystem::path DefaultZRKInstallDirectory();

}  // namespace zrk::global
