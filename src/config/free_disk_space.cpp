#include "config/free_disk_space.h"

#include "global/utf8_path.h"
#include "platform/disk_space.h"

namespace zrk::config {
namespace {

// Either separator: the volume names here are Windows forms on every system.
bool isAnySeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return std::string(path.substr(0, 2));
  }
  // "\\server\share": two separators, a server name, a separator, a share name.
  if (path.size() >= 5 && isAnySeparator(path[0]) && isAnySeparator(path[1]) && !isAnySeparator(path[2])) {
    std::size_t serverEnd = 2;
    while (serverEnd < path.size() && !isAnySeparator(path[serverEnd])) ++serverEnd;
    if (serverEnd + 1 < path.size() && !isAnySeparator(path[serverEnd + 1])) {
      std::size_t shareEnd = serverEnd + 1;
      while (shareEnd < path.size() && !isAnySeparator(path[shareEnd])) ++shareEnd;
      return std::string(path.substr(0, shareEnd));
    }
  }
  return {};
}

std::uint64_t CheckFreeDiskSpace(const std::filesystem::path& path) {
  std::string volume = VolumeName(global::utf8Of(path));
  if (!volume.empty()) return platform::totalFreeBytes(volume);
  // Without a volume name the file system that holds the path counts; the path itself may not
  // exist yet (an installation folder to be created), so its nearest existing ancestor stands in.
  std::error_code ec;
  std::filesystem::path existing = std::filesystem::absolute(path, ec);
  if (ec) existing = "/";
  while (!std::filesystem::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  return platform::totalFreeBytes(global::utf8Of(existing));
}

}  // namespace zrk::config
