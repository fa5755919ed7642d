#include "platform/host/host_root.h"

#include "platform/environment.h"

namespace zrk::platform::host {

std::filesystem::path hostRoot() {
  constexpr std::string_view kDefaultHostRoot = "/var/lib/zrk-host";
  auto root = getEnv("ZRK_HOST_ROOT");
  return root && !root->empty() ? std::filesystem::path(*root) : std::filesystem::path(kDefaultHostRoot);
}

std::string escapedName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace zrk::platform::host
