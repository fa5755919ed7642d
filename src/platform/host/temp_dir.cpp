/*
 * Finds the folder for temporary files, with /tmp as the fallback, and creates new folders of
 * unique name in it.
 */
#include "platform/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zrk::platform {

std::filesystem::path tempRoot() {
  std::error_code ec;
  auto root = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : root;
}

base::Result<std::filesystem::path> makeTempDir(std::string_view prefix) {
  std::string pattern = (tempRoot() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so `pattern` then holds the created folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return base::failf("mkdtemp {}: {}", pattern, std::strerror(errno));
  }
  return std::filesystem::path(pattern);
}

}  // namespace zrk::platform
