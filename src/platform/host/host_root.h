#pragma once

// The common ground of the host's stand-ins for Windows' machine-wide stores (the registry,
// the service manager): the folder they keep their files in, and the file names they give
// Windows' names.

#include <filesystem>
#include <string>
#include <string_view>

namespace zrk::platform::host {

// $ZRK_HOST_ROOT, else "/var/lib/zrk-host".
std::filesystem::path hostRoot();

// `name` folded to lower case (Windows compares these names without regard to case) with
// every byte outside [a-z0-9_-] as "%XX", so no name can leave its folder.
std::string escapedName(std::string_view name);

}  // namespace zrk::platform::host
