#include "platform/disk_space.h"

#include "platform/windows/utf16.h"
#include "platform/windows/win32.h"

namespace zrk::platform {

std::uint64_t totalFreeBytes(const std::string& location) {
  std::wstring root = win32::toWide(location);
  for (auto& c : root) {
    if (c == L'/') c = L'\\';
  }
  // A network share is only accepted with its trailing backslash; a drive letter alone
  // would name the drive's current folder, its root names the same volume.
  if (!root.empty() && root.back() != L'\\') root.push_back(L'\\');
  ULARGE_INTEGER availableToCaller{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER totalFree{};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &availableToCaller, &total, &totalFree)) return 0;
  return totalFree.QuadPart;
}

}  // namespace zrk::platform
