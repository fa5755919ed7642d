#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zrk::global {

// The path as UTF-8 text (Windows paths are UTF-16 inside std::filesystem::path).
inline std::string utf8Of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path named by UTF-8 text.
inline std::filesystem::path pathOfUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zrk::global
