#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file.h"

namespace zrk::platform::host {

// The file error of `op` on `path` for the errno value `code`.
inline base::Error errnoError(std::string_view op, const std::filesystem::path& path, int code) {
  return fileError(op, path, std::error_code(code, std::generic_category()));
}

}  // namespace zrk::platform::host
