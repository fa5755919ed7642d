#pragma once

#include <filesystem>

#include "base/result.h"

namespace zrk::platform {

// The full path of the running executable's own file (to read the data appended to it).
base::Result<std::filesystem::path> selfExecutablePath();

}  // namespace zrk::platform
