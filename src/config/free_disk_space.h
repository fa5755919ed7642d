#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zrk::config {

// The volume name at the start of a path: the drive letter with its colon ("C:"), the server
// and share of a network path ("\\server\share", either slash), or "" when it has none.
std::string VolumeName(std::string_view path);

// The total free bytes of the volume of `path`: its volume name, or when it has none the file
// system that holds the path (or its nearest existing ancestor); 0 means unknown.
std::uint64_t CheckFreeDiskSpace(const std::filesystem::path& path);

}  // namespace zrk::config
