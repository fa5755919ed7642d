#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace zrk::net {

// Settings of a tunnel through an HTTP proxy.
struct TunnelOptions {
  // PEM text of the certification authorities an "https" proxy is checked against instead of
  // the system store (tests and local stand-ins); the proxy's certificate and name are always
  // verified.
  std::string proxyCaPem;
};

// The address of the proxy of `proxyUrl` as "host:port": the URL's host (an IPv6 host in
// brackets) and port, without a port 443 for the scheme "https" and 80 otherwise. Errors
// (Kind::InvalidInput): a URL that does not parse or has no host.
base::Result<std::string> ProxyAddress(std::string_view proxyUrl);

// Opens a TCP tunnel to `target` ("host:port", an IPv6 host in brackets) through the HTTP
// proxy `proxyUrl` and closes it again: a TCP connection to the proxy, for the scheme "https"
// a TLS handshake (TLS 1.2 or newer, the proxy's host as server name), then a CONNECT
// request for `target` with no header but "Host". Only the answer 200 opens a tunnel; any
// other answer fails with "proxy CONNECT returned status <status line>" (for example
// "407 Proxy Authentication Required"). Other errors: Kind::Network (proxy unreachable,
// handshake, broken answer), the context's error when `ctx` ends first.
base::Result<void> OpenProxyTunnel(const base::Context& ctx, std::string_view proxyUrl, std::string_view target,
                                   const TunnelOptions& options = {});

}  // namespace zrk::net
