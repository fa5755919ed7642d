/*
 * Puts one value into a format by trying fmt first, then a plain text replacement, then appending.
 */
#include "console/user_value.h"

#include <fmt/format.h>

namespace zrk::console {

std::string fillUserValue(std::string_view format, std::string_view value) {
  if (format.find("{}") != std::string_view::npos) {
    try {
      return fmt::format(fmt::runtime(format), value);
    } catch (const fmt::format_error&) {
      // falls through to the plain replacement below
    }
  }
  // "{}" is tried again here for formats that fmt rejects: "{} {}" with one value "a" becomes "a
  // {}".
  for (std::string_view verb : {"{}", "%s", "%v"}) {
    if (const auto at = format.find(verb); at != std::string_view::npos) {
      return std::string(format.substr(0, at)) + std::string(value) + std::string(format.substr(at + verb.size()));
    }
  }
  return std::string(format) + std::string(value);
}

}  // namespace zrk::console
