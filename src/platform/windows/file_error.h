#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file.h"
#include "platform/windows/win32.h"

namespace zrk::platform::win32 {

// The file error of `op` on `path` for the Win32 error `code`.
inline base::Error fileErrorOf(std::string_view op, const std::filesystem::path& path, DWORD code) {
  return fileError(op, path, std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace zrk::platform::win32
