#include "platform/host/host_root.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "platform/environment.h"
#include "platform/file.h"

namespace zrk::platform::host {

namespace fs = std::filesystem;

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

namespace {

std::string randomSuffix() {
  std::array<unsigned char, 8> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    bytes.fill(0);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out + fmt::format("{}", ::getpid());
}

}  // namespace

base::Result<fs::path> writeTemporary(const fs::path& folder, std::string_view content) {
  fs::path temporary = folder / ("t." + randomSuffix());
  auto file = openFile(temporary, OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::Exclusive, fs::perms(0644));
  if (!file) return base::fail(file.error());
  auto written = (*file)->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  if (auto closed = (*file)->close(); written && !closed) written = base::fail(closed.error());
  if (!written) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return base::fail(written.error());
  }
  return temporary;
}

}  // namespace zrk::platform::host
