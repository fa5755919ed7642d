#include "platform/directory.h"

#include "platform/file.h"

namespace zrk::platform {

namespace fs = std::filesystem;

base::Result<std::vector<DirectoryEntry>> listDirectory(const fs::path& folder) {
  std::vector<DirectoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return base::fail(fileError("open", folder, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    if (ec) return base::fail(fileError("lstat", it->path(), ec));
    std::u8string name = it->path().filename().u8string();
    entries.push_back({std::string(name.begin(), name.end()), fs::is_directory(status), fs::is_symlink(status)});
  }
  if (ec) return base::fail(fileError("readdir", folder, ec));
  return entries;
}

base::Result<void> removeTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return base::fail(fileError("remove", path, ec));
  return {};
}

}  // namespace zrk::platform
