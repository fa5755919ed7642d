#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>

#include "base/text.h"
#include "net/http.h"

namespace zrk::net {
namespace {

// A dotted-quad IPv4 address: four decimal parts 0..255 without leading zeros.
std::optional<std::array<int, 4>> parseIPv4(std::string_view text) {
  std::array<int, 4> parts{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t end = i < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos || end == 0 || end > 3) return std::nullopt;
    std::string_view part = text.substr(0, end);
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    parts[i] = value;
    text = i < 3 ? text.substr(end + 1) : std::string_view{};
  }
  return parts;
}

// An IPv6 address as eight 16-bit groups ("::" compression and a trailing IPv4 part allowed).
std::optional<std::array<unsigned, 8>> parseIPv6(std::string_view text) {
  if (auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  std::array<unsigned, 8> groups{};
  std::size_t count = 0;
  std::optional<std::size_t> gap;
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    std::size_t end = text.find(':');
    std::string_view part = text.substr(0, end);
    if (part.find('.') != std::string_view::npos && end == std::string_view::npos) {
      auto v4 = parseIPv4(part);
      if (!v4 || count > 6) return std::nullopt;
      groups[count++] = static_cast<unsigned>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<unsigned>((*v4)[2] << 8 | (*v4)[3]);
      text = {};
      break;
    }
    if (part.empty() || part.size() > 4 || count >= 8) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    groups[count++] = value;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    if (text.starts_with(":")) {
      if (gap) return std::nullopt;
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  if (gap) {
    if (count == 8) return std::nullopt;
    std::array<unsigned, 8> expanded{};
    std::copy(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(*gap), expanded.begin());
    std::copy(groups.begin() + static_cast<std::ptrdiff_t>(*gap), groups.begin() + static_cast<std::ptrdiff_t>(count),
              expanded.end() - static_cast<std::ptrdiff_t>(count - *gap));
    return expanded;
  }
  if (count != 8) return std::nullopt;
  return groups;
}

bool isLoopbackIP(std::string_view host) {
  if (auto v4 = parseIPv4(host)) return (*v4)[0] == 127;
  auto v6 = parseIPv6(host);
  if (!v6) return false;
  const auto& g = *v6;
  bool zeroPrefix = std::all_of(g.begin(), g.begin() + 5, [](unsigned x) { return x == 0; });
  if (zeroPrefix && g[5] == 0 && g[6] == 0 && g[7] == 1) return true;     // ::1
  if (zeroPrefix && g[5] == 0xFFFF && (g[6] >> 8) == 127) return true;   // ::ffff:127.x.y.z
  return false;
}

// The host of an absolute URL, without brackets, port and user information.
std::string_view hostOf(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with("[")) {
    auto close = url.find(']');
    return close == std::string_view::npos ? url.substr(1) : url.substr(1, close - 1);
  }
  return url.substr(0, url.find(':'));
}

std::mutex proxyMutex;
std::string processProxy;

}  // namespace

bool IsLocalHost(std::string_view host) {
  host = base::trimSpace(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "localhost" || isLoopbackIP(lower);
}

bool IsLocalURL(std::string_view url) { return IsLocalHost(hostOf(url)); }

std::string ProxyFor(std::string_view url, std::string_view proxyUrl) {
  if (proxyUrl.empty() || IsLocalHost(hostOf(url))) return {};
  return std::string(proxyUrl);
}

std::string ProxyURL() {
  std::lock_guard lock(proxyMutex);
  return processProxy;
}

void SetProxyURL(std::string url) {
  std::lock_guard lock(proxyMutex);
  processProxy = std::move(url);
}

}  // namespace zrk::net
