#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file.h"

namespace zrk::platform {
namespace {

// flock() locks belong to the open file description, so two locks in one process conflict
// just like locks in two processes (fcntl() locks would not).
class FlockLock final : public FileLock {
 public:
  FlockLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~FlockLock() override { ::close(fd_); }
  const std::filesystem::path& path() const override { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

base::Result<std::unique_ptr<FileLock>> takeLock(const std::filesystem::path& path, bool wait,
                                                 mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(fileError("open lock file", path, std::error_code(errno, std::generic_category())));
  int op = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, op) != 0) {
    int code = errno;
    if (code == EINTR) continue;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return base::fail(fileError("lock", path, std::error_code(code, std::generic_category())));
  }
  return std::unique_ptr<FileLock>(std::make_unique<FlockLock>(fd, path));
}

}  // namespace

base::Result<std::unique_ptr<FileLock>> tryLockFile(const std::filesystem::path& path) {
  return takeLock(path, false);
}

base::Result<std::unique_ptr<FileLock>> lockFile(const std::filesystem::path& path) {
  return takeLock(path, true);
}

base::Result<std::unique_ptr<FileLock>> lockFile(const std::filesystem::path& path, Access access) {
  return takeLock(path, true, access == Access::Secret ? 0600 : 0644);
}

}  // namespace zrk::platform
