#include "platform/service_redirect.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/environment.h"

namespace zrk::platform {
namespace {

constexpr std::string_view kDefaultHostRoot = "/var/lib/zrk-host";

bool isLoopbackBaseUrl(const std::string& url) {
  static const std::regex kLoopback(R"(https?://(127\.0\.0\.1|\[::1\]|localhost):[0-9]{1,5})");
  return std::regex_match(url, kLoopback);
}

// A host name is one file name: letters, digits, dots and dashes only.
bool isPlainHostName(std::string_view host) {
  if (host.empty() || host.front() == '.') return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> redirectedServiceUrl(std::string_view host) {
  if (!isPlainHostName(host)) return std::nullopt;
  auto root = getEnv("ZRK_HOST_ROOT");
  const std::filesystem::path base = root && !root->empty() ? std::filesystem::path(*root)
                                                            : std::filesystem::path(kDefaultHostRoot);
  std::ifstream file(base / "network" / std::string(host));
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (!isLoopbackBaseUrl(line)) return std::nullopt;
  return line;
}

}  // namespace zrk::platform
