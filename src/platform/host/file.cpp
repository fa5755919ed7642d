#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/errno_error.h"

namespace zrk::platform {
namespace {

using host::errnoError;

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (fd_ < 0) return base::fail(closedError("read"));
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return base::fail(errnoError("read", path_, errno));
    }
  }

  base::Result<void> write(std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return base::fail(closedError("write"));
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(errnoError("write", path_, errno));
      }
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  base::Result<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
    if (fd_ < 0) return base::fail(closedError("seek"));
    int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) return base::fail(errnoError("seek", path_, errno));
    return static_cast<std::uint64_t>(pos);
  }

  base::Result<void> sync() override {
    if (fd_ < 0) return base::fail(closedError("sync"));
    if (::fsync(fd_) != 0) return base::fail(errnoError("sync", path_, errno));
    return {};
  }

  base::Result<void> close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return base::fail(errnoError("close", path_, errno));
    return {};
  }

  const std::filesystem::path& path() const override { return path_; }

 private:
  base::Error closedError(std::string_view op) const {
    return base::Error(fmt::format("{} {}: file already closed", op, path_.string()), {base::Kind::Io});
  }

  int fd_;
  std::filesystem::path path_;
};

int posixFlags(OpenFlags flags) {
  int result = hasFlag(flags, OpenFlags::ReadWrite) ? O_RDWR
               : hasFlag(flags, OpenFlags::WriteOnly) ? O_WRONLY
                                                      : O_RDONLY;
  if (hasFlag(flags, OpenFlags::Append)) result |= O_APPEND;
  if (hasFlag(flags, OpenFlags::Create)) result |= O_CREAT;
  if (hasFlag(flags, OpenFlags::Exclusive)) result |= O_EXCL;
  if (hasFlag(flags, OpenFlags::Truncate)) result |= O_TRUNC;
  if (hasFlag(flags, OpenFlags::NoFollow)) result |= O_NOFOLLOW;
  return result | O_CLOEXEC;
}

}  // namespace

base::Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code code) {
  base::Error err(fmt::format("{} {}: {}", op, path.string(), code.message()));
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    err.tag(base::Kind::NotExist);
  } else if (code == std::errc::file_exists || code == std::errc::directory_not_empty) {
    err.tag(base::Kind::Exist);
  } else if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    err.tag(base::Kind::PermissionDenied);
  } else {
    err.tag(base::Kind::Io);
  }
  return err;
}

base::Result<std::unique_ptr<File>> openFile(const std::filesystem::path& path, OpenFlags flags,
                                             std::filesystem::perms perms) {
  mode_t mode = static_cast<mode_t>(perms) & 07777;
  if (hasFlag(flags, OpenFlags::OwnerOnly) || hasFlag(flags, OpenFlags::MachineSecret)) mode &= 07700;
  int fd;
  do {
    fd = ::open(path.c_str(), posixFlags(flags), mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::fail(errnoError("open", path, errno));
  return std::make_unique<PosixFile>(fd, path);
}

base::Result<void> makeDirectory(const std::filesystem::path& path, std::filesystem::perms perms) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(perms) & 07777) != 0) {
    return base::fail(errnoError("mkdir", path, errno));
  }
  return {};
}

base::Result<void> renamePath(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    int code = errno;
    return base::fail(base::wrapAs(fmt::format("rename {} {}: {}", from.string(), to.string(),
                                               std::strerror(code)),
                                   errnoError("rename", from, code)));
  }
  return {};
}

}  // namespace zrk::platform
