#pragma once

// What a folder holds, for tests that show that a refused run changed nothing: every entry
// below it by its relative path, with a file's content, a link's target or its kind.

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace zrk::testing {

inline std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return tree;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).generic_string();
    const auto status = it->symlink_status(ec);
    if (fs::is_symlink(status)) tree[name] = "link to " + fs::read_symlink(it->path(), ec).generic_string();
    else if (fs::is_directory(status)) tree[name] = "folder";
    else if (fs::is_regular_file(status)) tree[name] = readFile(it->path());
    else tree[name] = "special";
  }
  return tree;
}

}  // namespace zrk::testing
