#include "platform/admin.h"

#include "platform/windows/win32.h"

namespace zrk::platform {

// Only an elevated administrator may open the first physical disk for reading; this also
// answers correctly for a filtered (non-elevated) administrator token.
bool amIAdmin() {
  HANDLE disk = ::CreateFileW(L"\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (disk == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(disk);
  return true;
}

}  // namespace zrk::platform
