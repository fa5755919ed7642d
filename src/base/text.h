#pragma once

#include <string_view>

namespace zrk::base {

// The blanks of the C locale (space, tab, line feed, vertical tab, form feed, carriage
// return), whatever the process's locale.
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without the blanks at its ends.
constexpr std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace zrk::base
