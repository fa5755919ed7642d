#include "global/endpoints.h"

#include "global/test_endpoints.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <zrk/settings.h>

namespace zrk::global {
namespace {

namespace hosts = zrk::settings::hosts;

// One host or URL per environment.
using UrlSet = std::map<std::string, std::string, std::less<>>;

struct TargetEndpoints {
  std::optional<UrlSet> hosts;
  std::optional<UrlSet> serviceHosts;  // where the service interface has hosts of its own
  std::optional<UrlSet> serviceURLs;
  std::optional<UrlSet> backendURLs;
  std::optional<UrlSet> healthURLs;
  bool derivesHealth = false;
  bool hasAuthHealth = false;
  bool hasPerformance = false;
};

std::string https(std::string_view host, std::string_view path = {}) {
  return fmt::format("https://{}{}", host, path);
}

// "https://" + each host of the set.
UrlSet httpsOf(const UrlSet& hostSet) {
  UrlSet urls;
  for (const auto& [environment, host] : hostSet) urls.emplace(environment, https(host));
  return urls;
}

using catalogue_type = std::map<std::string, TargetEndpoints, std::less<>>;

catalogue_type buildCatalogue() {
  catalogue_type catalogue;

  UrlSet ktsHosts = {{"prod", std::string(hosts::ktsProd)},
                     {"test", std::string(hosts::ktsTest)},
                     {"dev", std::string(hosts::ktsDev)}};
  catalogue["kts"] = {.hosts = ktsHosts,
                      .serviceURLs = httpsOf(ktsHosts),
                      .derivesHealth = true,
                      .hasAuthHealth = true,
                      .hasPerformance = true};

  UrlSet wotServiceHosts = {{"prod", std::string(hosts::wotProd)},
                            {"test", std::string(hosts::wotTest)},
                            {"dev", fmt::format("{}:8444", hosts::wotTest)}};
  catalogue["wot"] = {.hosts = UrlSet{{"prod", std::string(hosts::wotProd)},
                                      {"test", std::string(hosts::wotTest)},
                                      {"dev", std::string(hosts::wotTest)}},
                      .serviceHosts = wotServiceHosts,
                      .serviceURLs = httpsOf(wotServiceHosts),
                      .derivesHealth = true,
                      .hasAuthHealth = true,
                      .hasPerformance = true};

  catalogue["vRIX"] = {
      .hosts = UrlSet{{"prod", std::string(hosts::apiGatewayProd)},
                      {"test", std::string(hosts::apiGatewayDev)},
                      {"dev", std::string(hosts::apiGatewayDev)}},
      .backendURLs = UrlSet{{"localDev", "http://localhost:7076/api"},
                            {"prod", https(hosts::apiGatewayProd, "/func-vrix-prod")},
                            {"test", https(hosts::apiGatewayDev, "/func-vrix-dev")},
                            {"dev", https(hosts::apiGatewayDev, "/func-vrix-dev")}},
      .healthURLs = UrlSet{{"localDev", "http://localhost:7076/api/health"},
                           {"prod", https(hosts::apiGatewayProd, "/func-vrix-prod-health/health")},
                           {"test", https(hosts::functionHostDev, "/api/health")},
                           {"dev", https(hosts::functionHostDev, "/api/health")}}};

  catalogue["nira"] = {.backendURLs = UrlSet{{"localDev", "http://localhost:7004/api"},
                                             {"prod", https(hosts::suiteGatewayProd, "/nira")},
                                             {"test", https(hosts::suiteGatewayTest, "/nira")},
                                             {"dev", https(hosts::functionHostDev, "/api")}}};

  catalogue["update"] = {.hosts = UrlSet{{"prod", std::string(hosts::updateStorageProd)},
                                         {"test", std::string(hosts::updateStorageDev)},
                                         {"dev", std::string(hosts::updateStorageDev)}}};

  catalogue["ostrak"] = {.hosts = UrlSet{{"prod", std::string(hosts::ostrakProd)},
                                         {"test", std::string(hosts::ostrakTest)},
                                         {"dev", std::string(hosts::ostrakTest)}}};
  return catalogue;
}

const catalogue_type& catalogue() {
  static const catalogue_type table = buildCatalogue();
  return table;
}

std::optional<std::string> entryOf(const std::optional<UrlSet>& set, std::string_view environment) {
  if (!set) return std::nullopt;
  auto it = set->find(environment);
  if (it == set->end()) return std::nullopt;
  return it->second;
}

// The host of the target's service interface: its own map where it has one, else `hosts`.
std::optional<std::string> serviceHostOf(const TargetEndpoints& endpoints, std::string_view environment) {
  return entryOf(endpoints.serviceHosts ? endpoints.serviceHosts : endpoints.hosts, environment);
}

std::optional<std::string> httpsWithPath(std::optional<std::string> host, std::string_view path) {
  if (!host) return std::nullopt;
  return https(*host, path);
}

const std::map<std::string, std::string, std::less<>>& wotPingPaths() {
  static const std::map<std::string, std::string, std::less<>> paths = {
      {"ZentraleInfrastruktur", "/zi/api/ping/zi/v1.0"},
      {"Schlüsseltreuhänder", "/sth/ping"},
      {"Zertifizierungsstelle", "/zi/api/ping/zertifizierungsstelle/v1.0"},
  };
  return paths;
}

using PingURLs = std::map<std::pair<std::string, std::string>, std::string, std::less<>>;

const PingURLs& wotPingURLs() {
  static const PingURLs urls = [] {
    PingURLs built;
    const TargetEndpoints& wot = catalogue().find(target::wot)->second;
    for (const auto& [interface, path] : wotPingPaths()) {
      for (std::string_view environment : {environment::prod, environment::test, environment::dev}) {
        if (auto host = serviceHostOf(wot, environment)) {
          built[{interface, std::string(environment)}] = https(*host, path);
        }
      }
    }
    return built;
  }();
  return urls;
}

}  // namespace

std::optional<std::string> ResolveEndpoint(std::string_view target, std::string_view environment,
                                           std::string_view kind) {
  // A test build may point the certificate backend at its local stand-in.
  if (const auto& standIn = TestStandIn(); standIn && target == target::vrix && kind == endpointKind::backend) {
    if (auto url = standIn->url("certificateBackend")) return url;
  }
  auto found = catalogue().find(target);
  if (found == catalogue().end()) return std::nullopt;
  const TargetEndpoints& endpoints = found->second;
  if (kind == endpointKind::host) return entryOf(endpoints.hosts, environment);
  if (kind == endpointKind::backend) return entryOf(endpoints.backendURLs, environment);
  if (kind == endpointKind::service) return entryOf(endpoints.serviceURLs, environment);
  if (kind == endpointKind::healthAuth) {
    if (!endpoints.hasAuthHealth) return std::nullopt;
    return httpsWithPath(serviceHostOf(endpoints, environment), "/healthTlsAuth");
  }
  if (kind == endpointKind::performance) {
    if (!endpoints.hasPerformance) return std::nullopt;
    return httpsWithPath(serviceHostOf(endpoints, environment::prod), "/healthRandom.bin");
  }
  if (kind == endpointKind::healthNoAuth) {
    if (endpoints.healthURLs) return entryOf(endpoints.healthURLs, environment);
    if (!endpoints.derivesHealth) return std::nullopt;
    return httpsWithPath(serviceHostOf(endpoints, environment), "/health");
  }
  return std::nullopt;
}

std::optional<std::string> ResolveHost(std::string_view target, std::string_view environment) {
  return ResolveEndpoint(target, environment, endpointKind::host);
}

std::optional<std::string> OstrakEntryPath(std::string_view environment) {
  if (environment == environment::prod) return "/zrk/api/ostrak";
  if (environment == environment::test || environment == environment::dev) return "/entrypoint/zrk/api/ostrak";
  return std::nullopt;
}

std::optional<std::string> WotPingPath(std::string_view interface) {
  auto it = wotPingPaths().find(interface);
  if (it == wotPingPaths().end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> WotPingURL(std::string_view interface, std::string_view environment) {
  auto it = wotPingURLs().find(std::pair{std::string(interface), std::string(environment)});
  if (it == wotPingURLs().end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> CustomHTTPStatusText(int status) {
  switch (status) {
    case kStatusInvalidHash: return "Invalid Hash";
    case kStatusNoMatchingCertificate: return "No Matching Certificate";
    case kStatusInvalidRoute: return "Invalid Route";
    default: return std::nullopt;
  }
}

std::optional<std::string> PortAvailabilityURL(std::string_view environment) {
  if (const auto& standIn = TestStandIn(); standIn && (environment == environment::prod || environment == environment::test)) {
    if (auto url = standIn->url("portAvailability")) return url;
  }
  if (environment == environment::prod) return https(hosts::portAvailabilityProd);
  if (environment == environment::test) return https(hosts::portAvailabilityTest);
  return std::nullopt;
}

std::string mustPerformanceURL(std::string_view target) {
  auto url = ResolveEndpoint(target, environment::prod, endpointKind::performance);
  if (!url) {
    fmt::print(stderr, "no performance endpoint configured for {}\n", target);
    std::exit(1);
  }
  return *url;
}

const std::vector<std::pair<std::string, std::string>>& PerformanceEndpoints() {
  static const std::vector<std::pair<std::string, std::string>> endpoints = {
      {mustPerformanceURL(target::kts), "KTS"},
      {mustPerformanceURL(target::wot), "WOT"},
  };
  return endpoints;
}

std::optional<std::string> TLSVersionName(std::uint16_t version) {
  switch (version) {
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: return std::nullopt;
  }
}

}  // namespace zrk::global
