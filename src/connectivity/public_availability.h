#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "connectivity/endpoint.h"

namespace zrk::logging {
class Entry;
}  // namespace zrk::logging
namespace zrk::net {
class HttpClient;
}  // namespace zrk::net

namespace zrk::connectivity {

// Asks the operator's port-availability service (environment "test" when `isTest`, else
// "prod") whether `port` of this machine is reachable from the internet: GET
// "<base URL>/api/port-availability/<port>" with "X-Hash-D" = `hash` and "User-Agent" =
// "<productName>/<version>", bound to `ctx`, through the default client. 200 answers true,
// 404 false; any other status false with "expected status codes 200 or 404; got '<status>'".
// A send failure comes back as it is. `logger` may be null.
base::Result<bool> IsPubliclyAvailable(const base::Context& ctx, std::string_view hash, std::string_view productName,
                                       std::string_view version, PortNumber port, bool isTest,
                                       const std::shared_ptr<logging::Entry>& logger);

// The same against the service at `baseURL` through `client` (tests).
base::Result<bool> IsPubliclyAvailableAt(net::HttpClient& client, const std::string& baseURL, const base::Context& ctx,
                                         std::string_view hash, std::string_view productName, std::string_view version,
                                         PortNumber port, const std::shared_ptr<logging::Entry>& logger);

// The default client of this component: the shared transport unless start-up sets another
// (a test build trusting its stand-in).
void SetDefaultClient(std::shared_ptr<net::HttpClient> client);
std::shared_ptr<net::HttpClient> DefaultClient();

}  // namespace zrk::connectivity
