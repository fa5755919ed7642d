#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zrk::platform {

// The value of the environment variable `name` (UTF-8), or nothing when it is not set.
std::optional<std::string> getEnv(std::string_view name);
base::Result<void> setEnv(std::string_view name, std::string_view value);
base::Result<void> unsetEnv(std::string_view name);

}  // namespace zrk::platform
