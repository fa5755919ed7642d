#pragma once

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace zrk::net {

// Header fields in the order given; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called `name` (case-insensitive), or nothing.
std::optional<std::string> findHeader(const Headers& headers, std::string_view name);

// One outgoing HTTP request.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The total time for the whole exchange (connect, send, receive); none means that only the
  // caller's Context and the transport's own phase time-outs bound it.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the response body is streamed into this writer instead of HttpResponse::body.
  base::Writer* bodySink = nullptr;
};

// The answer of the server. Any status counts as a response; callers judge it.
struct HttpResponse {
  int status = 0;
  // "200 OK": the status code and its reason phrase (the standard text when the server sent
  // none, as HTTP/2 servers do).
  std::string statusLine;
  Headers headers;
  std::string body;  // empty when the request had a bodySink

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

// Sends HTTP requests. Implementations are safe for use from several threads.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Performs `request`. Fails with Kind::Cancelled or Kind::DeadlineExceeded when `ctx` ends
  // first, with Kind::DeadlineExceeded when the request's own time-out passes, and with
  // Kind::Network when the server cannot be reached or the exchange breaks. Server
  // certificates are always verified.
  virtual base::Result<HttpResponse> send(const base::Context& ctx, const HttpRequest& request) = 0;
};

// Settings of a transport built on purpose (tests, local endpoints with their own CA).
struct TransportOptions {
  // The proxy for every request whose host is not "localhost" or a loopback address; empty
  // means direct.
  std::string proxyUrl;
  // A PEM file of trusted certification authorities replacing the system store; empty means
  // the system store.
  std::filesystem::path caFile;
  // PEM text of trusted certification authorities replacing the system store.
  std::string caPem;
  // A client certificate and its private key (PEM texts) for TLS client authentication;
  // both empty means none. The key stays in memory.
  std::string clientCertPem;
  std::string clientKeyPem;
  // The lowest TLS version accepted: 0x0302 (1.1), 0x0303 (1.2) or 0x0304 (1.3).
  std::uint16_t minTlsVersion = 0x0303;
  // For probes of this machine's own endpoints, which present certificates of their own: the
  // transport then reaches loopback hosts only (any other URL fails with Kind::InvalidInput),
  // follows no redirect, uses no proxy and accepts any server certificate.
  bool loopbackOnlyAnyCertificate = false;
};

// A new transport with its own connection pool.
base::Result<std::shared_ptr<HttpClient>> NewTransport(const TransportOptions& options);

// The process-wide proxy URL (empty when none is set; the installer never sets one).
std::string ProxyURL();
void SetProxyURL(std::string url);

// True when `host` is "localhost" (any letter case, blanks around it ignored) or a loopback
// IP address (127.0.0.0/8, ::1, with or without brackets); such requests never use a proxy.
bool IsLocalHost(std::string_view host);

// True when the host of the absolute URL `url` is local in the sense of IsLocalHost.
bool IsLocalURL(std::string_view url);

// The proxy for a request to `url` under the process-wide proxy `proxyUrl`: empty (direct)
// for local hosts or when no proxy is set, else `proxyUrl`.
std::string ProxyFor(std::string_view url, std::string_view proxyUrl);

// The one shared transport of the process, built on first use with the system trust store
// and rebuilt when the process-wide proxy URL has changed since. Two calls without a proxy
// change return the same object.
std::shared_ptr<HttpClient> GetTransport();

}  // namespace zrk::net
