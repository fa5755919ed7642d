#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zrk::platform {

// The value of the environment variable `name` (UTF-8), or nothing when it is not set.
std::optional<std::string> getEnv(std::string_view name);
// This process's environment variables as "NAME=value" texts (UTF-8), in the order the system
// keeps them. On Windows the hidden per-drive entries (names beginning with "=") are left out.
std::vector<std::string> environmentEntries();

base::Result<void> setEnv(std::string_view name, std::string_view value);
base::Result<void> unsetEnv(std::string_view name);

}  // namespace zrk::platform
