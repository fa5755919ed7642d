#pragma once

// The common ground of the host's stand-ins for Windows' machine-wide stores (the registry,
// the service manager): the folder they keep their files in, the file names they give
// Windows' names, and the temporary file each change is written to before it is renamed into
// place.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zrk::platform::host {

// $ZRK_HOST_ROOT, else "/var/lib/zrk-host".
std::filesystem::path hostRoot();

// `name` folded to lower case (Windows compares these names without regard to case) with
// every byte outside [a-z0-9_-] as "%XX", so no name can leave its folder.
std::string escapedName(std::string_view name);

// Writes `content` to a new file "t.<random>" in `folder` (created exclusively; no escaped
// name contains a dot) and returns its path. Errors carry the system's reason (a read-only
// or full disk, a folder at the name); nothing is left on failure.
base::Result<std::filesystem::path> writeTemporary(const std::filesystem::path& folder, std::string_view content);

}  // namespace zrk::platform::host
