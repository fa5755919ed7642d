#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace zrk::platform {

// The system folder for temporary files.
std::filesystem::path tempRoot();

// Creates a new, empty, uniquely named folder below tempRoot() whose name starts with
// `prefix`; the caller removes it.
base::Result<std::filesystem::path> makeTempDir(std::string_view prefix);

}  // namespace zrk::platform
