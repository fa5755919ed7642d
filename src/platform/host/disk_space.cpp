#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace zrk::platform {

std::uint64_t totalFreeBytes(const std::string& location) {
  struct statvfs info {};
  if (::statvfs(location.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace zrk::platform
