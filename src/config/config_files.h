#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"

namespace zrk::config {

// The largest configuration file read; larger ones are refused before reading.
inline constexpr std::uintmax_t kMaxConfigFileSize = 4 * 1024 * 1024;

// "<operation> <path>: <system text>", tagged NotExist, Exist or PermissionDenied where the
// code says so, Io otherwise.
base::Error FileError(std::string_view operation, const std::filesystem::path& path, std::error_code code);

// The whole file. Errors: the system's ("open <path>: ..."), "read <path>: is a directory",
// "read <path>: file too large (<n> bytes, at most <limit>)" (Kind::InvalidInput), and for
// anything but a regular file or folder (a named pipe, a device), before it is opened,
// "read <path>: ist keine gewöhnliche Datei ..." (Kind::InvalidInput).
base::Result<std::string> ReadWholeFile(const std::filesystem::path& path, std::uintmax_t limit = kMaxConfigFileSize);

// A temporary file of WriteFileReplacing this old was left by a writer that did not finish.
inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

// Writes `content` to a new temporary file "<name>.<16 hex digits>.tmp" beside `path`, gives
// it `perms` and renames it over `path`, so that readers see the old or the new file, never a
// partial one. The temporary file is removed on failure. After a successful write, temporary
// files of this pattern for `path` older than kStaleTemporaryAge (left by a killed writer) are
// removed.
base::Result<void> WriteFileReplacing(const std::filesystem::path& path, std::string_view content,
                                      std::filesystem::perms perms);

// rw-r--r--
inline constexpr std::filesystem::perms kFilePerms = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read;
// rwxr-xr-x
inline constexpr std::filesystem::perms kFolderPerms = std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_read |
                                                       std::filesystem::perms::others_exec;

}  // namespace zrk::config
