#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace zrk::platform {

std::optional<std::string> getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

base::Result<void> setEnv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return base::failf("setenv {}: {}", name, std::strerror(errno));
  }
  return {};
}

base::Result<void> unsetEnv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return base::failf("unsetenv {}: {}", name, std::strerror(errno));
  }
  return {};
}

}  // namespace zrk::platform
