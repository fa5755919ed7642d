#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace zrk::testing {

// A parameterised test's name made from a text of its case: the words (runs of letters and
// digits) joined in CamelCase, e.g. "server-rsa-aes" gives "ServerRsaAes"; `empty` when the
// text has no word. Stable from run to run, unlike the bytes gtest prints for a struct.
inline std::string testNameOf(std::string_view text, std::string_view empty = "Empty") {
  std::string name;
  bool wordStart = true;
  for (unsigned char c : text) {
    if (!std::isalnum(c) || c >= 0x80) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    wordStart = false;
  }
  return name.empty() ? std::string(empty) : name;
}

}  // namespace zrk::testing
