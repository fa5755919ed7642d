#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "connectivity/endpoint.h"
#include "net/proxy_tunnel.h"

namespace zrk::connectivity {

// Whether a TCP connection to `host`:`port` opens within 5 seconds (the host used as it is;
// an IPv6 address in brackets), through the process-wide proxy when one is set and the host
// is not local. The connection is closed at once.
bool TestPort(std::string_view host, PortNumber port);

// Opens and closes a connection to `address` ("host:port"): directly for "localhost" (any
// letter case, blanks ignored), loopback addresses or without a proxy; otherwise through a
// CONNECT tunnel of `proxyUrl` (net::OpenProxyTunnel, whose errors come back unchanged).
// Bounded by `ctx`.
base::Result<void> Dial(const base::Context& ctx, std::string_view address, const std::string& proxyUrl,
                        const net::TunnelOptions& tunnel = {});

// The settings of tunnels through an "https" proxy, fixed at start-up (the trust of a test
// proxy); none by default.
void SetTunnelOptions(net::TunnelOptions options);

}  // namespace zrk::connectivity
