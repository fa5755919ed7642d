#include "platform/file.h"
#include "platform/windows/file_error.h"

#include "platform/windows/security_descriptor.h"
#include "platform/windows/win32.h"

#include <string>
#include <system_error>
#include <vector>

namespace zrk::platform {
namespace {

std::string utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

using win32::fileErrorOf;

class Win32File final : public File {
 public:
  Win32File(HANDLE handle, std::filesystem::path path, bool append)
      : handle_(handle), path_(std::move(path)), append_(append) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (handle_ == INVALID_HANDLE_VALUE) return base::fail(closedError("read"));
    DWORD want = buf.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buf.size());
    DWORD got = 0;
    if (!ReadFile(handle_, buf.data(), want, &got, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
      return base::fail(fileErrorOf("read", path_, code));
    }
    return static_cast<std::size_t>(got);
  }

  base::Result<void> write(std::span<const std::uint8_t> data) override {
    if (handle_ == INVALID_HANDLE_VALUE) return base::fail(closedError("write"));
    while (!data.empty()) {
      if (append_) {
        LARGE_INTEGER zero{};
        SetFilePointerEx(handle_, zero, nullptr, FILE_END);
      }
      DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!WriteFile(handle_, data.data(), chunk, &written, nullptr)) {
        return base::fail(fileErrorOf("write", path_, GetLastError()));
      }
      data = data.subspan(written);
    }
    return {};
  }

  base::Result<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
    if (handle_ == INVALID_HANDLE_VALUE) return base::fail(closedError("seek"));
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    DWORD method = from == SeekFrom::Start ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(handle_, distance, &position, method)) {
      return base::fail(fileErrorOf("seek", path_, GetLastError()));
    }
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  base::Result<void> sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) return base::fail(closedError("sync"));
    if (!FlushFileBuffers(handle_)) return base::fail(fileErrorOf("sync", path_, GetLastError()));
    return {};
  }

  base::Result<void> close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return {};
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return base::fail(fileErrorOf("close", path_, GetLastError()));
    return {};
  }

  const std::filesystem::path& path() const override { return path_; }

 private:
  base::Error closedError(std::string_view op) const {
    return base::Error(fmt::format("{} {}: file already closed", op, utf8(path_)), {base::Kind::Io});
  }

  HANDLE handle_;
  std::filesystem::path path_;
  bool append_;
};

DWORD creationDisposition(OpenFlags flags) {
  bool create = hasFlag(flags, OpenFlags::Create);
  bool exclusive = hasFlag(flags, OpenFlags::Exclusive);
  bool truncate = hasFlag(flags, OpenFlags::Truncate);
  if (create && exclusive) return CREATE_NEW;
  if (create && truncate) return CREATE_ALWAYS;
  if (create) return OPEN_ALWAYS;
  if (truncate) return TRUNCATE_EXISTING;
  return OPEN_EXISTING;
}

}  // namespace

base::Error fileError(std::string_view op, const std::filesystem::path& path, std::error_code code) {
  base::Error err(fmt::format("{} {}: {}", op, utf8(path), code.message()));
  int value = code.value();
  bool win32 = code.category() == std::system_category();
  if ((win32 && (value == ERROR_FILE_NOT_FOUND || value == ERROR_PATH_NOT_FOUND || value == ERROR_INVALID_NAME)) ||
      code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    err.tag(base::Kind::NotExist);
  } else if ((win32 && (value == ERROR_FILE_EXISTS || value == ERROR_ALREADY_EXISTS || value == ERROR_DIR_NOT_EMPTY)) ||
             code == std::errc::file_exists || code == std::errc::directory_not_empty) {
    err.tag(base::Kind::Exist);
  } else if ((win32 && (value == ERROR_ACCESS_DENIED || value == ERROR_SHARING_VIOLATION)) ||
             code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    err.tag(base::Kind::PermissionDenied);
  } else {
    err.tag(base::Kind::Io);
  }
  return err;
}

base::Result<std::unique_ptr<File>> openFile(const std::filesystem::path& path, OpenFlags flags,
                                             std::filesystem::perms perms) {
  DWORD access = hasFlag(flags, OpenFlags::ReadWrite)   ? GENERIC_READ | GENERIC_WRITE
                 : hasFlag(flags, OpenFlags::WriteOnly) ? GENERIC_WRITE
                                                        : GENERIC_READ;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if ((perms & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    attributes = FILE_ATTRIBUTE_READONLY;
  }
  if (hasFlag(flags, OpenFlags::NoFollow)) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  std::unique_ptr<win32::SecurityDescriptor> descriptor;
  if (hasFlag(flags, OpenFlags::OwnerOnly) || hasFlag(flags, OpenFlags::MachineSecret)) {
    auto made = hasFlag(flags, OpenFlags::MachineSecret) ? win32::securityDescriptorFor(Access::Secret, false)
                                                         : win32::ownerOnlyDescriptor();
    if (!made) return base::fail(made.error());
    descriptor = std::move(*made);
  }
  auto open = [&](DWORD disposition) {
    return win32::createWithDescriptor(
        descriptor.get(),
        [&](SECURITY_ATTRIBUTES* security) {
          return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security,
                             disposition, attributes, nullptr);
        },
        [](HANDLE h) { return h == INVALID_HANDLE_VALUE; });
  };
  const DWORD disposition = creationDisposition(flags);
  // A file that may exist is first created as a new one: Wine truncates every file that
  // CREATE_ALWAYS opens, a new one too, and ext4 writes a truncated file out to the disk when
  // it is closed (its guard for files replaced in place), so every file unpacked would be
  // written through at once and each flush of the run would wait for all of them. Only an
  // existing file (or any other failure) takes CREATE_ALWAYS, with its own error.
  HANDLE handle = disposition == CREATE_ALWAYS ? open(CREATE_NEW) : INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE) handle = open(disposition);
  if (handle == INVALID_HANDLE_VALUE) return base::fail(fileErrorOf("open", path, GetLastError()));
  return std::make_unique<Win32File>(handle, path, hasFlag(flags, OpenFlags::Append));
}

base::Result<void> makeDirectory(const std::filesystem::path& path, std::filesystem::perms) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return base::fail(fileErrorOf("mkdir", path, GetLastError()));
  return {};
}

base::Result<void> renamePath(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DWORD code = GetLastError();
    base::Error cause = fileErrorOf("rename", from, code);
    return base::fail(base::wrapAs(
        fmt::format("rename {} {}: {}", utf8(from), utf8(to),
                    std::error_code(static_cast<int>(code), std::system_category()).message()),
        cause));
  }
  return {};
}

}  // namespace zrk::platform
