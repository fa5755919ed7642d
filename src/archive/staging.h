#pragma once

#include <filesystem>

#include "base/result.h"
#include "global/io_handler.h"

namespace zrk::archive {

// Moves everything below the folder `staging` into the folder `dest`, through the operations
// of `io` (ReadDir, Stat, Rename, CopyFile, Remove): what `dest` lacks is renamed into place
// whole (one rename for a whole folder tree), folders present on both sides are merged, files
// replace files. Where a rename is impossible (another volume) a folder is made and filled one
// by one, and a file is copied under its name plus kPartialFileSuffix, renamed into place and
// removed; the error of the copy (a full disk) is returned.
// A path below `dest` that is a link, or a folder and a file meeting under one name, stops
// the move with an error; what was moved before stays moved. `staging` is left, emptied of
// what was moved.
base::Result<void> moveStagedInto(const std::filesystem::path& staging, const std::filesystem::path& dest,
                                  const global::IOHandler& io);

}  // namespace zrk::archive
