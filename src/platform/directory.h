#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace zrk::platform {

// One entry of a folder. A symbolic link (on Windows also a junction)
// is reported as a link and never as a folder, so that nobody walks through it by mistake.
struct DirectoryEntry {
  std::string name;  // UTF-8
  bool isDirectory = false;
  bool isLink = false;
};

// The entries of `folder` without "." and "..", in the system's order. Works past 260
// characters on Windows too (the C runtime's directory reader stops there).
// Errors: Kind::NotExist, Kind::PermissionDenied, Kind::Io.
base::Result<std::vector<DirectoryEntry>> listDirectory(const std::filesystem::path& folder);

// Removes `path` and, for a folder, everything below it; links are removed, never followed.
// A missing path is no error.
base::Result<void> removeTree(const std::filesystem::path& path);

}  // namespace zrk::platform
