#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "platform/file.h"
#include "platform/folder_access.h"

namespace zrk::payload {
struct PublicKey;
}  // namespace zrk::payload

namespace zrk::global {

using File = platform::File;
using OpenFlags = platform::OpenFlags;
using Perms = std::filesystem::perms;
using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, for WriteFile and writers.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What Stat reports about a path (symbolic links are followed).
struct FileInfo {
  std::string name;  // the last element of the path
  std::uint64_t size = 0;
  Perms mode = Perms::none;
  std::chrono::system_clock::time_point modTime;
  bool isDir = false;
};

// One element of a folder listing.
struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isSymlink = false;
};

// The file-system operations the installer uses, each replaceable for tests. Components take
// an IOHandler by value and call only through it. Every operation returns the platform's
// error unchanged (Kind::NotExist, Kind::PermissionDenied, ... with the path in the text).
struct IOHandler {
  // Sets the permission bits of a file.
  std::function<base::Result<void>(const std::filesystem::path&, Perms)> Chmod;
  // Copies the reader to its end into the writer; returns the bytes copied.
  std::function<base::Result<std::uint64_t>(base::Writer&, base::Reader&)> Copy;
  // Copies a file or a folder tree.
  std::function<base::Result<void>(const std::filesystem::path& source, const std::filesystem::path& target)> CopyAll;
  // Copies a folder tree.
  std::function<base::Result<void>(const std::filesystem::path& source, const std::filesystem::path& target)> CopyDir;
  // Copies one file.
  std::function<base::Result<void>(const std::filesystem::path& source, const std::filesystem::path& target)> CopyFile;
  // Creates or truncates a file for reading and writing (permission 0666).
  std::function<base::Result<std::unique_ptr<File>>(const std::filesystem::path&)> Create;
  // Expands a wildcard pattern ("*", "?", "[a-z]", "[!x]", "\\" escapes on the host) in the
  // last elements of the path; the matches come sorted. No match is an empty list; only a
  // malformed pattern is an error (Kind::InvalidInput).
  std::function<base::Result<std::vector<std::filesystem::path>>(const std::string& pattern)> Glob;
  // Creates a folder with all missing parents; an existing folder is success.
  std::function<base::Result<void>(const std::filesystem::path&, Perms)> MkdirAll;
  // Opens a file for reading.
  std::function<base::Result<std::unique_ptr<File>>(const std::filesystem::path&)> Open;
  // Opens a file with explicit flags and the permission for a created file.
  std::function<base::Result<std::unique_ptr<File>>(const std::filesystem::path&, OpenFlags, Perms)> OpenFile;
  // Reads a stream to its end.
  std::function<base::Result<Bytes>(base::Reader&)> ReadAll;
  // Lists a folder, sorted by name.
  std::function<base::Result<std::vector<DirEntry>>(const std::filesystem::path&)> ReadDir;
  // Reads a whole file.
  std::function<base::Result<Bytes>(const std::filesystem::path&)> ReadFile;
  // Deletes a file or an empty folder.
  std::function<base::Result<void>(const std::filesystem::path&)> Remove;
  // Deletes a tree; a missing path is success.
  std::function<base::Result<void>(const std::filesystem::path&)> RemoveAll;
  // Renames or moves, replacing an existing target file.
  std::function<base::Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)> Rename;
  // Reads size, mode, modification time and the folder flag.
  std::function<base::Result<FileInfo>(const std::filesystem::path&)> Stat;
  // Creates or truncates a file and writes all bytes; a created file gets the permission.
  std::function<base::Result<void>(const std::filesystem::path&, std::span<const std::uint8_t>, Perms)> WriteFile;
  // Creates a new, uniquely named folder in `parent` (the system temp folder when empty);
  // the last "*" of `pattern` is replaced by a random text, else the text is appended. The
  // folder is for its creator: host 0700; Windows the creating user and Administrators.
  std::function<base::Result<std::filesystem::path>(const std::filesystem::path& parent, const std::string& pattern)> MkdirTemp;
  // Copies exactly `count` bytes; a shorter stream copies what there is and then fails with
  // the end-of-stream error "EOF" (isEOF() tells it from real faults).
  std::function<base::Result<std::uint64_t>(base::Writer&, base::Reader&, std::uint64_t count)> CopyN;
  // Verifies a stream against a minisign signature text with a public key; bound by the
  // signature verifier (empty in DefaultIOHandler()).
  std::function<base::Result<bool>(base::Reader&, std::string_view signature, const payload::PublicKey&)> MinisignVerify;
  // Opens a file as a stream that fails unless its signature verifies; bound by the
  // signature verifier (empty in DefaultIOHandler()).
  std::function<base::Result<std::unique_ptr<base::Reader>>(const std::filesystem::path&, const payload::PublicKey&)> OpenVerified;

  // The access rights of the suite's own folders (platform/folder_access.h). Like MkdirAll,
  // but each folder it creates gets the rights of the kind (the host keeps `Perms`).
  std::function<base::Result<void>(const std::filesystem::path&, Perms, platform::Access)> MkdirAllAs;
  // The owner of an existing folder or file and whether others may change it.
  std::function<base::Result<platform::Ownership>(const std::filesystem::path&)> ReadOwnership;
  // Gives an existing folder or file to Administrators with the protected list of the kind
  // (Windows); the host refuses with Kind::PermissionDenied.
  std::function<base::Result<void>(const std::filesystem::path&, platform::Access)> TakeOver;
};

// True for the error CopyN gives when the stream ended before `count` bytes.
bool isEOF(const base::Error& err);

// The record bound to the real file system: the platform operations, CopyAll/CopyDir/
// CopyFile below; MinisignVerify and OpenVerified stay empty for the signature verifier.
IOHandler DefaultIOHandler();

// Copies a file or a folder tree: a folder goes to CopyDir, anything else to CopyFile. The
// first error is returned.
base::Result<void> CopyAll(const std::filesystem::path& source, const std::filesystem::path& target);
// Creates `target` with missing parents (0755) and copies each entry of `source` in name
// order, folders recursively; the first error ends the copy.
base::Result<void> CopyDir(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies one file; creates a missing parent folder of `target` (0755); the target is
// created with 0644 or truncated, so it ends with exactly the source's bytes.
base::Result<void> CopyFile(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace zrk::global
