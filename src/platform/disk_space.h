#pragma once

#include <cstdint>
#include <string>

namespace zrk::platform {

// The total number of free bytes (not only those the calling user may use) of the file
// system that holds `location`: a volume name ("C:", "\\server\share"), "/" or a path.
// 0 when the system cannot tell.
std::uint64_t totalFreeBytes(const std::string& location);

}  // namespace zrk::platform
