#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zrk::global {

// Whether `name` (one path element, UTF-8) matches the wildcard `pattern`: "*" any run of
// characters, "?" one character, "[abc]", "[a-z]", "[^a-z]" or "[!a-z]" one character of a
// class; on the host "\" escapes the next character (on Windows it separates folders).
// A malformed pattern fails with Kind::InvalidInput ("syntax error in pattern").
base::Result<bool> MatchName(std::string_view pattern, std::string_view name);

// The paths matching `pattern`, whose wildcards may stand in any element; each folder's
// matches are sorted by name. No match is an empty list, not an error; unreadable folders
// are skipped. Only a malformed pattern is an error.
base::Result<std::vector<std::filesystem::path>> Glob(const std::string& pattern);

}  // namespace zrk::global
