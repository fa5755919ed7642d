#pragma once

#include <filesystem>
#include <vector>

namespace zrk::platform {

// The folders of this computer whose content belongs to the system or to its users, so that
// the installer never empties or deletes them (nor a folder above one of them): the system's
// own folder, the program folders, the machine-wide program data folder, the user's profile
// with its usual document folders and the folder of all profiles, each as far as it is
// known. Windows: the known folders of the shell and the variables that name them; host: "/",
// the home folders and the hierarchy's system folders, and the variables "ProgramData",
// "ProgramFiles" and "HOME". Missing entries are left out; the list may hold a folder twice.
std::vector<std::filesystem::path> protectedSystemFolders();

}  // namespace zrk::platform
