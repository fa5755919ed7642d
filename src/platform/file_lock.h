#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "platform/folder_access.h"

namespace zrk::platform {

// An exclusive lock on a lock file that holds across processes: at most one FileLock on the
// same file exists at a time, whether in this process or another. The lock ends when the
// object is destroyed or when its process ends in any way (killed included), so a crashed
// holder never leaves it stuck. The lock file itself stays in place.
class FileLock {
 public:
  virtual ~FileLock() = default;
  virtual const std::filesystem::path& path() const = 0;
};

// Takes the lock on `path`, creating the file (mode 0644 on the host) when it is missing;
// the parent folder must exist. Returns nullptr at once when another holder has it.
// Errors: Kind::NotExist (missing parent), Kind::PermissionDenied, Kind::Io.
base::Result<std::unique_ptr<FileLock>> tryLockFile(const std::filesystem::path& path);

// Like tryLockFile, but waits until the current holder lets go. Use it only for short
// critical sections (the holder does a few file operations and releases).
base::Result<std::unique_ptr<FileLock>> lockFile(const std::filesystem::path& path);

// Like lockFile, but a lock file it creates gets the access of `access` (host: 0600 for
// Access::Secret; Windows: the kind's protected list for a file).
base::Result<std::unique_ptr<FileLock>> lockFile(const std::filesystem::path& path, Access access);

}  // namespace zrk::platform
