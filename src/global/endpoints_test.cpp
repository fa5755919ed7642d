#include "global/endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include <fmt/format.h>
#include <zrk/settings.h>

namespace zrk::global {
namespace {

namespace hosts = zrk::settings::hosts;

std::string https(std::string_view host, std::string_view path = {}) { return fmt::format("https://{}{}", host, path); }

constexpr const char* kEnvironments[] = {"prod", "test", "dev", "localDev", "Prod", "staging", ""};

using Key = std::tuple<std::string, std::string, std::string>;  // target, environment, kind

// Every endpoint the catalogue answers; any other combination must be "not found".
std::map<Key, std::string> expectedEndpoints() {
  std::map<Key, std::string> e;
  const std::string ktsPerformance = https(hosts::ktsProd, "/healthRandom.bin");
  const std::string wotPerformance = https(hosts::wotProd, "/healthRandom.bin");
  for (auto [env, host] : {std::pair{"prod", hosts::ktsProd}, {"test", hosts::ktsTest}, {"dev", hosts::ktsDev}}) {
    e[{"kts", env, "host"}] = std::string(host);
    e[{"kts", env, "service"}] = https(host);
    e[{"kts", env, "healthAuth"}] = https(host, "/healthTlsAuth");
    e[{"kts", env, "healthNoAuth"}] = https(host, "/health");
  }
  const std::string wotDevService = fmt::format("{}:8444", hosts::wotTest);
  for (auto [env, host, service] : {std::tuple{"prod", hosts::wotProd, std::string(hosts::wotProd)},
                                    {"test", hosts::wotTest, std::string(hosts::wotTest)},
                                    {"dev", hosts::wotTest, wotDevService}}) {
    e[{"wot", env, "host"}] = std::string(host);
    e[{"wot", env, "service"}] = https(service);
    e[{"wot", env, "healthAuth"}] = https(service, "/healthTlsAuth");
    e[{"wot", env, "healthNoAuth"}] = https(service, "/health");
  }
  // The performance probe always measures the production host, whatever stage is asked.
  for (const char* env : kEnvironments) {
    e[{"kts", env, "performance"}] = ktsPerformance;
    e[{"wot", env, "performance"}] = wotPerformance;
  }
  e[{"vRIX", "prod", "host"}] = std::string(hosts::apiGatewayProd);
  e[{"vRIX", "test", "host"}] = std::string(hosts::apiGatewayDev);
  e[{"vRIX", "dev", "host"}] = std::string(hosts::apiGatewayDev);
  e[{"vRIX", "localDev", "backend"}] = "http://localhost:7076/api";
  e[{"vRIX", "prod", "backend"}] = https(hosts::apiGatewayProd, "/func-vrix-prod");
  e[{"vRIX", "test", "backend"}] = https(hosts::apiGatewayDev, "/func-vrix-dev");
  e[{"vRIX", "dev", "backend"}] = https(hosts::apiGatewayDev, "/func-vrix-dev");
  e[{"vRIX", "localDev", "healthNoAuth"}] = "http://localhost:7076/api/health";
  e[{"vRIX", "prod", "healthNoAuth"}] = https(hosts::apiGatewayProd, "/func-vrix-prod-health/health");
  e[{"vRIX", "test", "healthNoAuth"}] = https(hosts::functionHostDev, "/api/health");
  e[{"vRIX", "dev", "healthNoAuth"}] = https(hosts::functionHostDev, "/api/health");
  e[{"nira", "localDev", "backend"}] = "http://localhost:7004/api";
  e[{"nira", "prod", "backend"}] = https(hosts::suiteGatewayProd, "/nira");
  e[{"nira", "test", "backend"}] = https(hosts::suiteGatewayTest, "/nira");
  e[{"nira", "dev", "backend"}] = https(hosts::functionHostDev, "/api");
  e[{"update", "prod", "host"}] = std::string(hosts::updateStorageProd);
  e[{"update", "test", "host"}] = std::string(hosts::updateStorageDev);
  e[{"update", "dev", "host"}] = std::string(hosts::updateStorageDev);
  e[{"ostrak", "prod", "host"}] = std::string(hosts::ostrakProd);
  e[{"ostrak", "test", "host"}] = std::string(hosts::ostrakTest);
  e[{"ostrak", "dev", "host"}] = std::string(hosts::ostrakTest);
  return e;
}

TEST(ResolveEndpoint, AnswersEveryCombinationAsTheCatalogueSays) {
  const auto expected = expectedEndpoints();
  // "lumo" has device-flow providers but no endpoints; the others are unknown or misspelt.
  for (const char* target : {"kts", "wot", "vRIX", "nira", "update", "ostrak", "lumo", "KTS", "vrix", ""}) {
    for (const char* env : kEnvironments) {
      for (const char* kind :
           {"host", "backend", "service", "healthAuth", "healthNoAuth", "performance", "Host", "health", ""}) {
        SCOPED_TRACE(fmt::format("{} / {} / {}", target, env, kind));
        auto it = expected.find({target, env, kind});
        std::optional<std::string> want;
        if (it != expected.end()) want = it->second;
        EXPECT_EQ(want, ResolveEndpoint(target, env, kind));
      }
    }
  }
}

TEST(ResolveEndpoint, NamedCasesOfTheCatalogue) {
  EXPECT_EQ("http://localhost:7076/api", ResolveEndpoint("vRIX", "localDev", "backend"));
  EXPECT_EQ(std::nullopt, ResolveEndpoint("vRIX", "localDev", "host"));
  EXPECT_EQ(fmt::format("https://{}:8444/health", hosts::wotTest), ResolveEndpoint("wot", "dev", "healthNoAuth"));
  EXPECT_EQ(fmt::format("https://{}/healthRandom.bin", hosts::ktsProd), ResolveEndpoint("kts", "test", "performance"));
  EXPECT_EQ(std::nullopt, ResolveEndpoint("vRIX", "prod", "healthAuth"));
}

TEST(ResolveHost, IsTheHostKind) {
  for (const char* target : {"kts", "wot", "vRIX", "nira", "update", "ostrak", "lumo"}) {
    for (const char* env : {"prod", "test", "dev", "localDev"}) {
      EXPECT_EQ(ResolveEndpoint(target, env, "host"), ResolveHost(target, env)) << target << " " << env;
    }
  }
}

TEST(WotPingURL, CoversEveryInterfaceAndStage) {
  const std::map<std::string, std::string> paths = {
      {"ZentraleInfrastruktur", "/zi/api/ping/zi/v1.0"},
      {"Schlüsseltreuhänder", "/sth/ping"},
      {"Zertifizierungsstelle", "/zi/api/ping/zertifizierungsstelle/v1.0"},
  };
  const std::map<std::string, std::string> serviceHosts = {
      {"prod", std::string(hosts::wotProd)},
      {"test", std::string(hosts::wotTest)},
      {"dev", fmt::format("{}:8444", hosts::wotTest)},
  };
  for (const auto& [interface, path] : paths) {
    EXPECT_EQ(path, WotPingPath(interface));
    for (const auto& [env, host] : serviceHosts) {
      EXPECT_EQ(https(host, path), WotPingURL(interface, env)) << interface << " " << env;
    }
    EXPECT_EQ(std::nullopt, WotPingURL(interface, "localDev"));
  }
  EXPECT_EQ(std::nullopt, WotPingPath("Schluesseltreuhaender"));
  EXPECT_EQ(std::nullopt, WotPingURL("Schluesseltreuhaender", "prod"));
}

TEST(FixedTables, OstrakPathsStatusTextsPortServiceAndTlsNames) {
  EXPECT_EQ("/zrk/api/ostrak", OstrakEntryPath("prod"));
  EXPECT_EQ("/entrypoint/zrk/api/ostrak", OstrakEntryPath("test"));
  EXPECT_EQ("/entrypoint/zrk/api/ostrak", OstrakEntryPath("dev"));
  EXPECT_EQ(std::nullopt, OstrakEntryPath("localDev"));

  EXPECT_EQ("Invalid Hash", CustomHTTPStatusText(901));
  EXPECT_EQ("No Matching Certificate", CustomHTTPStatusText(902));
  EXPECT_EQ("Invalid Route", CustomHTTPStatusText(903));
  EXPECT_EQ(std::nullopt, CustomHTTPStatusText(900));
  EXPECT_EQ(std::nullopt, CustomHTTPStatusText(404));

  EXPECT_EQ(https(hosts::portAvailabilityProd), PortAvailabilityURL("prod"));
  EXPECT_EQ(https(hosts::portAvailabilityTest), PortAvailabilityURL("test"));
  EXPECT_EQ(std::nullopt, PortAvailabilityURL("dev"));
  EXPECT_EQ(std::nullopt, PortAvailabilityURL("localDev"));

  EXPECT_EQ("TLS 1.0", TLSVersionName(0x0301));
  EXPECT_EQ("TLS 1.1", TLSVersionName(0x0302));
  EXPECT_EQ("TLS 1.2", TLSVersionName(0x0303));
  EXPECT_EQ("TLS 1.3", TLSVersionName(0x0304));
  EXPECT_EQ(std::nullopt, TLSVersionName(0x0300));
}

TEST(PerformanceEndpoints, ListKtsThenWotProductionProbes) {
  const auto& endpoints = PerformanceEndpoints();
  ASSERT_EQ(2u, endpoints.size());
  EXPECT_EQ(std::pair(https(hosts::ktsProd, "/healthRandom.bin"), std::string("KTS")), endpoints[0]);
  EXPECT_EQ(std::pair(https(hosts::wotProd, "/healthRandom.bin"), std::string("WOT")), endpoints[1]);
  EXPECT_EQ(endpoints[0].first, mustPerformanceURL("kts"));
}

TEST(PerformanceEndpointsDeathTest, MissingEntryStopsTheProcess) {
  EXPECT_EXIT(mustPerformanceURL("vRIX"), ::testing::ExitedWithCode(1), "no performance endpoint configured for vRIX");
}

}  // namespace
}  // namespace zrk::global
