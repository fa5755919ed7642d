#include "platform/service_manager.h"

namespace zrk::platform::scm {

std::string quoteBinaryPath(std::string_view path) {
  if (path.find(' ') == std::string_view::npos) return std::string(path);
  return "\"" + std::string(path) + "\"";
}

}  // namespace zrk::platform::scm
