#pragma once

#include <filesystem>

#include "base/result.h"

namespace zrk::platform {

// The full path of the running executable's own file (to read the data appended to it).
base::Result<std::filesystem::path> selfExecutablePath();

// This process's current folder, and setting it. Windows keeps the current folder in use, so
// that it (and every folder above it) cannot be renamed or deleted while it is current.
base::Result<std::filesystem::path> currentFolder();
base::Result<void> setCurrentFolder(const std::filesystem::path& folder);

}  // namespace zrk::platform
