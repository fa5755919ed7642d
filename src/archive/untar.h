#pragma once

#include <cstdint>
#include <filesystem>

#include "base/io.h"
#include "base/result.h"
#include "global/io_handler.h"

namespace zrk::archive {

// The largest file an archive may unpack is one byte below this.
inline constexpr std::uint64_t kFileSizeLimit = 1'000'000'000;
inline constexpr std::string_view kFileSizeLimitText = "Untar: file exceeded file size limit";

// Unpacks the tar archive read from `source` below `dest`, through the operations of `io`
// (Stat, OpenFile, CopyN, MkdirAll).
// - `dest` must exist and be a folder: the error of Stat is returned as it is, a file gives
//   "Ziel (dest) muss ein Verzeichnis sein".
// - Files (mode from the entry) replace earlier content; folders are created with 0755 when
//   missing; links, devices and other entries are skipped.
// - An entry whose name contains "..", is absolute, carries a drive letter or UNC prefix, or
//   whose path would run through an existing link, stops the unpacking with an error; nothing
//   is written for it.
// - An entry of kFileSizeLimit bytes or more stops with kFileSizeLimitText before anything
//   is written for it.
// The first error ends the unpacking; what was written before stays on disk. A damaged or
// truncated archive is an error.
base::Result<void> Untar(base::Reader& source, const std::filesystem::path& dest, const global::IOHandler& io);

// Decodes the gzip stream `source` and unpacks the tar archive inside it with Untar. A damaged
// gzip header is returned as the error before anything is written; a truncated or corrupted
// stream is an error even after the archive's last entry. The caller closes `source`.
base::Result<void> extractCargoPackage(base::Reader& source, const std::filesystem::path& dest,
                                       const global::IOHandler& io);

}  // namespace zrk::archive
