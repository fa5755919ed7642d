/*
 * Asks a web service whether a port can be reached from outside and maps its status to yes, no or
 * an error. IsPubliclyAvailable picks the service address and the client, then hands over to
 * IsPubliclyAvailableAt, which sends the request. The client is shared state behind a mutex that
 * is held only while the pointer is read or replaced.
 */
#include "connectivity/public_availability.h"

#include <mutex>

#include <fmt/format.h>

#include "global/endpoints.h"
#include "logging/logger.h"
#include "net/http.h"

namespace zrk::connectivity {
namespace {

std::mutex clientMutex;
std::shared_ptr<net::HttpClient> defaultClient;

}  // namespace

void SetDefaultClient(std::shared_ptr<net::HttpClient> client) {
  // Setting null brings back the shared transport, since DefaultClient tests the pointer.
  std::lock_guard lock(clientMutex);
  defaultClient = std::move(client);
}

std::shared_ptr<net::HttpClient> DefaultClient() {
  {
    // The lock ends with this block, so GetTransport runs without it. The returned copy keeps the
    // client alive even if another is set meanwhile.
    std::lock_guard lock(clientMutex);
    if (defaultClient) return defaultClient;
  }
  return net::GetTransport();
}

base::Result<bool> IsPubliclyAvailableAt(net::HttpClient& client, const std::string& baseURL, const base::Context& ctx,
                                         std::string_view hash, std::string_view productName, std::string_view version,
                                         PortNumber port, const std::shared_ptr<logging::Entry>& logger) {
  net::HttpRequest request;
  request.url = fmt::format("{}/api/port-availability/{}", baseURL, port);
  request.headers = {{"X-Hash-D", std::string(hash)}, {"User-Agent", fmt::format("{}/{}", productName, version)}};
  if (logger) logger->debug("Ein Call zu 'PortAvailability' Azure Func wird ausgeführt");
  auto response = client.send(ctx, request);
  // The error is passed on unchanged, so callers can still tell a timeout by its kind.
  if (!response) return base::fail(response.error());
  if (response->status == 200) return true;
  if (response->status == 404) return false;
  return base::failf("expected status codes 200 or 404; got '{}'", response->status);
}

base::Result<bool> IsPubliclyAvailable(const base::Context& ctx, std::string_view hash, std::string_view productName,
                                       std::string_view version, PortNumber port, bool isTest,
                                       const std::shared_ptr<logging::Entry>& logger) {
  auto baseURL = global::PortAvailabilityURL(isTest ? global::environment::test : global::environment::prod);
  if (!baseURL) return base::failf("no port-availability service configured");
  // The temporary pointer from DefaultClient lives until the whole call has returned, so the
  // reference stays valid.
  return IsPubliclyAvailableAt(*DefaultClient(), *baseURL, ctx, hash, productName, version, port, logger);
}

}  // namespace zrk::connectivity
