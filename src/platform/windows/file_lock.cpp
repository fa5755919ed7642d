#include "platform/file_lock.h"

#include <system_error>

#include "platform/file.h"
#include "platform/windows/file_error.h"
#include "platform/windows/security_descriptor.h"
#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

// LockFileEx locks belong to the handle, so two locks in one process conflict just like
// locks in two processes; the system releases them when the process ends.
class Win32FileLock final : public FileLock {
 public:
  Win32FileLock(HANDLE handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  ~Win32FileLock() override {
    OVERLAPPED whole{};
    UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(handle_);
  }
  const std::filesystem::path& path() const override { return path_; }

 private:
  HANDLE handle_;
  std::filesystem::path path_;
};

using win32::fileErrorOf;

// `security` (may be null) is the descriptor a created lock file gets.
base::Result<std::unique_ptr<FileLock>> takeLock(const std::filesystem::path& path, bool wait,
                                                 win32::SecurityDescriptor* security = nullptr) {
  HANDLE handle = win32::createWithDescriptor(
      security,
      [&](SECURITY_ATTRIBUTES* attributes) {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, attributes, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      },
      [](HANDLE h) { return h == INVALID_HANDLE_VALUE; });
  if (handle == INVALID_HANDLE_VALUE) return base::fail(fileErrorOf("open lock file", path, GetLastError()));
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  OVERLAPPED whole{};
  if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    DWORD code = GetLastError();
    CloseHandle(handle);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::unique_ptr<FileLock>();
    return base::fail(fileErrorOf("lock", path, code));
  }
  return std::unique_ptr<FileLock>(std::make_unique<Win32FileLock>(handle, path));
}

}  // namespace

base::Result<std::unique_ptr<FileLock>> tryLockFile(const std::filesystem::path& path) {
  return takeLock(path, false);
}

base::Result<std::unique_ptr<FileLock>> lockFile(const std::filesystem::path& path) {
  return takeLock(path, true);
}

base::Result<std::unique_ptr<FileLock>> lockFile(const std::filesystem::path& path, Access access) {
  auto descriptor = win32::securityDescriptorFor(access, /*folder=*/false);
  if (!descriptor) return base::fail(descriptor.error());
  return takeLock(path, true, descriptor->get());
}

}  // namespace zrk::platform
