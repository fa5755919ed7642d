#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zrk::global {

// A TCP port.
using PortNumber = std::uint16_t;

// A remote system of the operator's infrastructure: "kts", "wot", "vRIX", "nira", "update",
// "ostrak", "lumo".
using InfrastructureTarget = std::string;
// A stage of that infrastructure: "prod", "test", "dev", "localDev".
using InfrastructureEnvironment = std::string;
// A service interface of the central infrastructure ("wot"): "ZentraleInfrastruktur",
// "Schlüsseltreuhänder", "Zertifizierungsstelle".
using WotServiceInterfaceInformation = std::string;
// Statuses the operator's services send beyond the standard ones: 901, 902, 903.
using CustomHTTPStatus = int;

namespace target {
inline constexpr std::string_view kts = "kts";
inline constexpr std::string_view wot = "wot";
inline constexpr std::string_view vrix = "vRIX";
inline constexpr std::string_view nira = "nira";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view ostrak = "ostrak";
inline constexpr std::string_view lumo = "lumo";
}  // namespace target

namespace environment {
inline constexpr std::string_view prod = "prod";
inline constexpr std::string_view test = "test";
inline constexpr std::string_view dev = "dev";
inline constexpr std::string_view localDev = "localDev";
}  // namespace environment

namespace endpointKind {
inline constexpr std::string_view host = "host";
inline constexpr std::string_view backend = "backend";
inline constexpr std::string_view service = "service";
inline constexpr std::string_view healthAuth = "healthAuth";
inline constexpr std::string_view healthNoAuth = "healthNoAuth";
inline constexpr std::string_view performance = "performance";
}  // namespace endpointKind

namespace wotInterface {
inline constexpr std::string_view zentraleInfrastruktur = "ZentraleInfrastruktur";
inline constexpr std::string_view schluesseltreuhaender = "Schlüsseltreuhänder";
inline constexpr std::string_view zertifizierungsstelle = "Zertifizierungsstelle";
}  // namespace wotInterface

inline constexpr CustomHTTPStatus kStatusInvalidHash = 901;
inline constexpr CustomHTTPStatus kStatusNoMatchingCertificate = 902;
inline constexpr CustomHTTPStatus kStatusInvalidRoute = 903;

// The endpoint of `target` in `environment` of the given kind ("host", "backend", "service",
// "healthAuth", "healthNoAuth", "performance"); nothing for an unknown target or kind, a
// missing entry or a kind the target does not offer. "performance" always answers for "prod".
std::optional<std::string> ResolveEndpoint(std::string_view target, std::string_view environment,
                                           std::string_view kind);

// ResolveEndpoint with the kind "host".
std::optional<std::string> ResolveHost(std::string_view target, std::string_view environment);

// The entry path of the partner application ("ostrak") for an environment, or nothing.
std::optional<std::string> OstrakEntryPath(std::string_view environment);

// The ping path of a central-infrastructure interface, or nothing.
std::optional<std::string> WotPingPath(std::string_view interface);

// "https://" + the "wot" service host of `environment` + the interface's ping path, for the
// environments "prod", "test" and "dev"; nothing otherwise.
std::optional<std::string> WotPingURL(std::string_view interface, std::string_view environment);

// The text of a custom status (901 "Invalid Hash", 902 "No Matching Certificate",
// 903 "Invalid Route"), or nothing.
std::optional<std::string> CustomHTTPStatusText(int status);

// The base URL of the operator's port-availability service for "prod" or "test"; nothing
// for any other environment.
std::optional<std::string> PortAvailabilityURL(std::string_view environment);

// The performance-probe URL of `target` ("prod" whatever the stage). A missing entry is a
// build fault: the process stops with "no performance endpoint configured for <target>".
std::string mustPerformanceURL(std::string_view target);

// The performance probes resolved at start-up: (URL, "KTS"), (URL, "WOT") in this order.
const std::vector<std::pair<std::string, std::string>>& PerformanceEndpoints();

// The name of a TLS protocol version (0x0301 "TLS 1.0" ... 0x0304 "TLS 1.3"), or nothing.
std::optional<std::string> TLSVersionName(std::uint16_t version);

}  // namespace zrk::global
