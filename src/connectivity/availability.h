#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "behavior/retry.h"
#include "connectivity/endpoint.h"

namespace zrk::net {
class HttpClient;
}  // namespace zrk::net

namespace zrk::connectivity {

// One probe of a local endpoint: true when it answered; false with the reason otherwise.
using Probe = std::function<base::Result<bool>(PortNumber port, const std::string& path, bool tls)>;

// The rounds of CheckEndpointAvailabilityWithRetry; tests replace the clock and the pause.
struct RetryTiming {
  std::chrono::milliseconds budget{15000};
  std::chrono::milliseconds pause{500};
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  behavior::SleepFunction sleep = behavior::SleepForReal;
};

// Probes every endpoint in rounds (path "/", its TLS flag) until all answered in one round or
// the budget since the start has passed; a started round is always finished, and each round
// is followed by the pause. An endpoint that answered once stays running. Returns those that
// never answered, in list order.
std::vector<EndPoint*> CheckEndpointAvailabilityWithRetry(const Probe& probe, const std::vector<EndPoint*>& endPoints,
                                                          const RetryTiming& timing = {});

// The default probe: one GET of "http://localhost:<port><path>" (or https) with a total time
// of 10 seconds; any HTTP answer counts, whatever its status. Plain HTTP goes through the
// shared transport; HTTPS through a transport of its own that reaches loopback hosts only
// and accepts the certificate the suite's endpoint presents (TLS 1.2 or newer).
base::Result<bool> check(PortNumber port, const std::string& path, bool tls);

// check with other transports (tests).
base::Result<bool> checkWith(net::HttpClient& plain, net::HttpClient& tls, PortNumber port, const std::string& path,
                             bool useTls);

}  // namespace zrk::connectivity
