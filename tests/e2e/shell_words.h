#pragma once

// What the end-to-end tests share to build shell commands and read their output.

#include <filesystem>
#include <string>

#include "support/command.h"

namespace zrk::e2e {

// `path` as one shell word.
inline std::string q(const std::filesystem::path& path) { return zrk::testing::shellQuote(path.string()); }

// True when `text` holds `part`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace zrk::e2e
