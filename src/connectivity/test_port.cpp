/*
 * Checks whether a TCP connection opens, either directly or through a proxy tunnel. TestPort adds
 * the time limit, the process-wide proxy and the stored tunnel settings; Dial splits the address
 * and chooses the path. The settings are guarded by a mutex and copied out, so no lock is held
 * while connecting.
 */
#include "connectivity/test_port.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "net/http.h"
#include "platform/tcp_probe.h"

namespace zrk::connectivity {
namespace {

constexpr std::chrono::seconds kTestPortTimeout{5};

std::mutex tunnelMutex;
net::TunnelOptions tunnelOptions;

net::TunnelOptions currentTunnelOptions() {
  std::lock_guard lock(tunnelMutex);
  return tunnelOptions;
}

struct HostAndPort {
  // Points into the address given to split, which must outlive it.
  std::string_view host;  // without brackets
  PortNumber port = 0;
};

base::Result<HostAndPort> split(std::string_view address) {
  // The last colon separates the port, since an IPv6 host contains colons itself: "[::1]:80" gives
  // "::1" and 80.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::failf("address {} has no port", address);
  HostAndPort parts{address.substr(0, colon), 0};
  auto portText = address.substr(colon + 1);
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), parts.port);
  // Refuses an empty or too large port, and through the end check also trailing characters, as in
  // "80x".
  if (ec != std::errc{} || end != portText.data() + portText.size()) return base::failf("address {} has no valid port", address);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

}  // namespace

void SetTunnelOptions(net::TunnelOptions options) {
  std::lock_guard lock(tunnelMutex);
  tunnelOptions = std::move(options);
}

base::Result<void> Dial(const base::Context& ctx, std::string_view address, const std::string& proxyUrl,
                        const net::TunnelOptions& tunnel) {
  auto parts = split(address);
  if (!parts) return base::fail(parts.error());
  // The proxy gets the address as it came, brackets included, and not the split parts.
  if (!proxyUrl.empty() && !net::IsLocalHost(parts->host)) return net::OpenProxyTunnel(ctx, proxyUrl, address, tunnel);
  if (auto err = ctx.err()) return base::fail(*err);
  // Serves as the limit when the context has no deadline.
  auto left = std::chrono::milliseconds(std::chrono::hours(24));
  if (auto deadline = ctx.deadline()) {
    // The deadline may pass after the check above; the minimum of 1 ms keeps the time from
    // becoming zero or negative.
    left = std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Context::Clock::now()));
  }
  if (!platform::tcpConnects(parts->host, parts->port, left)) {
    return base::fail(base::Error(fmt::format("dial tcp {}: connection failed", address), {base::Kind::Network}));
  }
  return {};
}

bool TestPort(std::string_view host, PortNumber port) {
  auto ctx = base::Context().withTimeout(kTestPortTimeout);
  return Dial(ctx, fmt::format("{}:{}", host, port), net::ProxyURL(), currentTunnelOptions()).has_value();
}

}  // namespace zrk::connectivity
