#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http.h"

namespace zrk::global {

// A device-authorisation login provider (OAuth 2.0 device flow).
struct DeviceFlowProviderConfig {
  std::string ProviderName;  // the target name
  std::string AuthUrl;       // device authorisation endpoint
  std::string TokenUrl;      // token endpoint polled with CreatePollFormFunc's body
  std::string ClientId;
  std::string Scope;
  // The poll form with its "%s" places (client id, device code[, client secret]).
  std::string PollingFormTemplate;
  // Device code in, form body (application/x-www-form-urlencoded) out; values are encoded.
  std::function<std::string(std::string_view deviceCode)> CreatePollFormFunc;
  // The authorisation request: a POST to url with client id and scope.
  std::function<base::Result<net::HttpRequest>(std::string_view url, std::string_view clientId,
                                               std::string_view scope)>
      CreateAuthRequestFunc;
};

// The providers of a target by stage; nullptr where the target has none.
struct DeviceFlowProviderConfigByEnv {
  const DeviceFlowProviderConfig* Local = nullptr;
  const DeviceFlowProviderConfig* Dev = nullptr;
  const DeviceFlowProviderConfig* Prod = nullptr;
};

// The providers of "kts" (Local only) and "lumo" (Local, Dev, Prod); nothing for others.
const DeviceFlowProviderConfigByEnv* DeviceFlowProviders(std::string_view target);

// A POST to url with {"client_id": ..., "scope": ...} and "Content-Type" "application/json".
base::Result<net::HttpRequest> createJsonAuthRequest(std::string_view url, std::string_view clientId,
                                                     std::string_view scope);
// A POST to url with "client_id=...&scope=..." (form-encoded values) and "Content-Type"
// "application/x-www-form-urlencoded".
base::Result<net::HttpRequest> createFormAuthRequest(std::string_view url, std::string_view clientId,
                                                     std::string_view scope);
// The local provider's poll form: client id and device code.
std::string createKtsPollForm(std::string_view deviceCode);
// The "lumo" poll form: client id, device code and the "lumo" client secret.
std::string createLumoPollForm(std::string_view deviceCode);

// Form-encodes a value (application/x-www-form-urlencoded: unreserved bytes stay, a blank
// becomes "+", every other byte "%XX").
std::string formEncode(std::string_view value);

}  // namespace zrk::global
