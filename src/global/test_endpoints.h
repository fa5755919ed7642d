#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zrk::net {
class HttpClient;
}  // namespace zrk::net

namespace zrk::global {

// The local stand-in of the operator's services that a test build points its catalogue at:
// the base URL of each of its roles ("certificateBackend", "portAvailability",
// "dnsOverHttps", "proxy", "tlsProxy", ...) and the PEM text of its CA, which the clients of
// these services then trust in addition to nothing else.
struct StandInEndpoints {
  std::map<std::string, std::string, std::less<>> urls;
  std::string caPem;

  // The base URL of a role, or nothing.
  std::optional<std::string> url(std::string_view role) const;
  // The base URL of a role that a client trusting only the CA may reach: an "https" URL, or
  // an "http" URL whose host is loopback (plain HTTP never leaves the machine). Nothing for
  // anything else.
  std::optional<std::string> trustedUrl(std::string_view role) const;
};

// The environment variable that names the stand-in's endpoints file in a test build.
inline constexpr std::string_view kStandInEndpointsVariable = "ZRK_STANDIN_ENDPOINTS";

// Whether this build honours the variable (the build setting ZRK_TEST_FLAVOUR; production
// builds never do).
bool IsTestFlavour();

// In a test build with ZRK_STANDIN_ENDPOINTS set: the endpoints file it names, read once per
// process (an unreadable or malformed file counts as none). Nothing otherwise.
const std::optional<StandInEndpoints>& TestStandIn();

// A role of the test build's stand-in as a client reaches it: the role's trusted base URL and
// a transport that trusts the stand-in's CA instead of the system store. Nothing without a
// stand-in, for a role it lacks or names untrusted, or when no transport can be built.
struct StandInService {
  std::string url;
  std::shared_ptr<net::HttpClient> http;
};
std::optional<StandInService> TestStandInService(std::string_view role);

// The stand-in of an endpoints file's JSON text: an object with the roles' URLs as texts,
// "caPem" the CA; other keys ("caFile") are skipped. Nothing for anything else.
std::optional<StandInEndpoints> ParseStandInEndpoints(std::string_view json);

}  // namespace zrk::global
