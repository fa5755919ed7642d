#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "archive/tar.h"
#include "base/io.h"
#include "base/result.h"
#include "global/io_handler.h"

namespace zrk::archive {

// The largest file an archive may unpack is one byte below this.
inline constexpr std::uint64_t kFileSizeLimit = 1'000'000'000;
inline constexpr std::string_view kFileSizeLimitText = "Untar: file exceeded file size limit";

// Suffix of the temporary name under which Untar writes a file beside its final place.
inline constexpr std::string_view kPartialFileSuffix = ".zrk-part";

// How Untar writes a file.
enum class FileWrites {
  ViaPartialName,  // under its name plus kPartialFileSuffix, renamed into place after its last byte
  Direct,          // under its own name: for a staging folder that is discarded whole when unpacking fails
};

// Told while Untar writes a file how many of its bytes are on disk: 0 once it is open under the
// name `written`, then after every write; for a reader that follows the file as it grows (and
// learns from the end of the unpacking when no more bytes come).
using WriteProgress =
    std::function<void(const TarEntry& entry, const std::filesystem::path& written, std::uint64_t bytes)>;

// Unpacks the tar archive read from `source` below `dest`, through the operations of `io`
// (Stat, OpenFile, CopyN, MkdirAll, Rename, Remove).
// - `dest` must exist and be a folder: the error of Stat is returned as it is, a file gives
//   "Ziel (dest) muss ein Verzeichnis sein".
// - An entry whose name contains ".." stops the unpacking with an error whatever its type.
// - Files (mode from the entry) replace earlier content; folders are created with 0755 when
//   missing; links, devices and other entries are skipped.
// - Each file is written under its name plus kPartialFileSuffix and renamed into place after
//   its last byte; when writing it fails, the partial file is removed. A file on disk under
//   its own name is therefore always complete. With FileWrites::Direct it is written under
//   its own name (and removed when writing fails).
// - An entry that is absolute, carries a drive letter or UNC prefix, or whose path would run
//   through an existing link, stops the unpacking with an error; nothing is written for it.
// - An entry of kFileSizeLimit bytes or more stops with kFileSizeLimitText before anything
//   is written for it.
// The first error ends the unpacking; files completed before stay on disk. A damaged or
// truncated archive is an error. `progress`, when given, is told of every file written.
base::Result<void> Untar(base::Reader& source, const std::filesystem::path& dest, const global::IOHandler& io,
                         FileWrites writes = FileWrites::ViaPartialName, const WriteProgress& progress = {});

// One entry of an archive as Untar treats it: `entry` is the current entry of `tar`, whose data
// it reads; `dest` must be a folder. For unpackers that route some entries elsewhere.
base::Result<void> UntarEntry(TarReader& tar, const TarEntry& entry, const std::filesystem::path& dest,
                              const global::IOHandler& io);

// Decodes the gzip stream `source` and unpacks the tar archive inside it with Untar. A damaged
// gzip header is returned as the error before anything is written; a truncated or corrupted
// stream is an error even after the archive's last entry. The caller closes `source`.
base::Result<void> extractCargoPackage(base::Reader& source, const std::filesystem::path& dest,
                                       const global::IOHandler& io);

// extractCargoPackage into every folder of `dests` at once (at least one): the stream is
// inflated once and each folder written from it on a thread of its own. The first error in
// the order of `dests` is returned.
base::Result<void> extractCargoPackage(base::Reader& source, std::span<const std::filesystem::path> dests,
                                       const global::IOHandler& io);

}  // namespace zrk::archive
