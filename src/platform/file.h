#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/io.h"
#include "base/result.h"

namespace zrk::platform {

// How a file is opened; combine with |. Exactly one of ReadOnly, WriteOnly, ReadWrite.
enum class OpenFlags : std::uint32_t {
  ReadOnly = 0x0,
  WriteOnly = 0x1,
  ReadWrite = 0x2,
  Append = 0x8,      // every write goes to the end
  Create = 0x40,     // create the file when it is missing
  Exclusive = 0x80,  // with Create: fail with Kind::Exist when the file exists
  Truncate = 0x200,  // empty the file on opening
  // A link at the path is not followed: on the host opening it fails (O_NOFOLLOW), on Windows
  // the link itself is opened (FILE_FLAG_OPEN_REPARSE_POINT). With Create|Exclusive a link at
  // the path fails with Kind::Exist on both.
  NoFollow = 0x400,
  // A created file is for this process's user alone: on the host `perms` loses the group's
  // and others' bits; on Windows the file gets a protected DACL that grants this process's user
  // full access and nobody anything else (nothing is inherited from the folder).
  OwnerOnly = 0x800,
  // A created file is a secret of the machine: on the host `perms` loses the group's and
  // others' bits; on Windows the file gets the protected list of Access::Secret (SYSTEM and
  // Administrators only, nothing inherited from the folder).
  MachineSecret = 0x1000,
};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasFlag(OpenFlags flags, OpenFlags flag) {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(flag)) != 0;
}

// Where seek() counts from.
enum class SeekFrom { Start, Current, End };

// An open file. read() returns 0 at the end; errors carry Kind::Io (or NotExist,
// PermissionDenied where the OS says so). The destructor closes the file when close() was
// not called.
class File : public base::Reader, public base::Writer {
 public:
  virtual base::Result<std::uint64_t> seek(std::int64_t offset, SeekFrom from) = 0;
  // Flushes the file's data to the storage device.
  virtual base::Result<void> sync() = 0;
  // Closes the file; further calls do nothing and succeed.
  virtual base::Result<void> close() = 0;
  virtual const std::filesystem::path& path() const = 0;
};

// Opens `path` with `flags`; a created file gets `perms` (reduced by the process's umask on
// the host; on Windows only the write bit matters: without it the file is read-only).
// Errors: Kind::NotExist, Kind::Exist (Create|Exclusive), Kind::PermissionDenied, Kind::Io.
base::Result<std::unique_ptr<File>> openFile(const std::filesystem::path& path, OpenFlags flags,
                                             std::filesystem::perms perms);

// Creates one folder with `perms` (host: reduced by the umask). An existing path fails with
// Kind::Exist, a missing parent with Kind::NotExist.
base::Result<void> makeDirectory(const std::filesystem::path& path, std::filesystem::perms perms);

// Renames or moves `from` to `to`, replacing an existing file at `to` atomically where the
// OS allows it.
base::Result<void> renamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// The error for a failed std::filesystem call: "<op> <path>: <reason>" with the kind that
// matches the code (NotExist, Exist, PermissionDenied, else Io).
base::Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code code);

}  // namespace zrk::platform
