#include "connectivity/availability.h"

#include <fmt/format.h>

#include "net/http.h"

namespace zrk::connectivity {
namespace {

constexpr std::chrono::seconds kProbeTimeout{10};

// The transport of the HTTPS probes: loopback only, any certificate. Built on first use.
std::shared_ptr<net::HttpClient> localTlsTransport() {
  static const std::shared_ptr<net::HttpClient> transport = [] {
    auto built = net::NewTransport({.minTlsVersion = 0x0303, .loopbackOnlyAnyCertificate = true});
    return built ? *built : nullptr;
  }();
  return transport;
}

}  // namespace

std::vector<EndPoint*> CheckEndpointAvailabilityWithRetry(const Probe& probe, const std::vector<EndPoint*>& endPoints,
                                                          const RetryTiming& timing) {
  auto start = timing.now();
  for (;;) {
    std::size_t answered = 0;
    for (EndPoint* endPoint : endPoints) {
      auto reachable = probe(endPoint->Port, "/", endPoint->IsTLS);
      if (reachable && *reachable) {
        endPoint->IsRunning = true;
        ++answered;
      }
    }
    timing.sleep(timing.pause);
    if (answered == endPoints.size() || timing.now() - start >= timing.budget) break;
  }
  std::vector<EndPoint*> unreachable;
  for (EndPoint* endPoint : endPoints) {
    if (!endPoint->IsRunning) unreachable.push_back(endPoint);
  }
  return unreachable;
}

base::Result<bool> checkWith(net::HttpClient& plain, net::HttpClient& tls, PortNumber port, const std::string& path,
                             bool useTls) {
  net::HttpRequest request;
  request.url = fmt::format("{}://localhost:{}{}", useTls ? "https" : "http", port, path);
  request.timeout = kProbeTimeout;
  auto response = (useTls ? tls : plain).send(base::Context(), request);
  if (!response) return base::fail(response.error());
  return true;
}

base::Result<bool> check(PortNumber port, const std::string& path, bool tls) {
  auto local = localTlsTransport();
  if (!local) return base::failf("the transport of the local probes cannot be set up");
  return checkWith(*net::GetTransport(), *local, port, path, tls);
}

}  // namespace zrk::connectivity
