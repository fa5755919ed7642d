#include "global/device_flow.h"

#include <map>

#include <nlohmann/json.hpp>
#include <zrk/settings.h>

#include "global/credentials.h"

namespace zrk::global {
namespace {

constexpr std::string_view kLocalAuthUrl = "http://localhost:8080/realms/vrix-dev/protocol/openid-connect/auth/device";
constexpr std::string_view kLocalTokenUrl = "http://localhost:8080/realms/vrix-dev/protocol/openid-connect/token";
constexpr std::string_view kLocalClientId = "vrix-dev-client";
constexpr std::string_view kPortalClientId = "vrix";
constexpr std::string_view kTwoValuePollForm =
    "client_id=%s&device_code=%s&grant_type=urn:ietf:params:oauth:grant-type:device_code";
constexpr std::string_view kThreeValuePollForm =
    "client_id=%s&device_code=%s&grant_type=urn:ietf:params:oauth:grant-type:device_code&client_secret=%s";

// The template with each "%s" replaced, in order, by the next value form-encoded.
std::string fillForm(std::string_view form, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '%' && i + 1 < form.size() && form[i + 1] == 's' && next != values.end()) {
      out += formEncode(*next++);
      ++i;
    } else {
      out += form[i];
    }
  }
  return out;
}

// A request needs an absolute http(s) URL with a host.
base::Result<void> checkUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.starts_with(scheme) && url.size() > scheme.size() && url[scheme.size()] != '/' &&
        url.find_first_of(" \t\r\n") == std::string_view::npos) {
      return {};
    }
  }
  return base::fail(base::Error(fmt::format("invalid request URL \"{}\"", url), {base::Kind::InvalidInput}));
}

base::Result<net::HttpRequest> postRequest(std::string_view url, std::string body, std::string contentType) {
  if (auto valid = checkUrl(url); !valid) return base::fail(valid.error());
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers.emplace_back("Content-Type", std::move(contentType));
  request.body = std::move(body);
  return request;
}

DeviceFlowProviderConfig localProvider(std::string_view target) {
  return {.ProviderName = std::string(target),
          .AuthUrl = std::string(kLocalAuthUrl),
          .TokenUrl = std::string(kLocalTokenUrl),
          .ClientId = std::string(kLocalClientId),
          .Scope = "openid",
          .PollingFormTemplate = std::string(kTwoValuePollForm),
          .CreatePollFormFunc = createKtsPollForm,
          .CreateAuthRequestFunc = createFormAuthRequest};
}

DeviceFlowProviderConfig portalProvider(std::string_view portalHost) {
  return {.ProviderName = "lumo",
          .AuthUrl = fmt::format("https://{}/device-code", portalHost),
          .TokenUrl = fmt::format("https://{}/token", portalHost),
          .ClientId = std::string(kPortalClientId),
          .Scope = "vrix",
          .PollingFormTemplate = std::string(kThreeValuePollForm),
          .CreatePollFormFunc = createLumoPollForm,
          .CreateAuthRequestFunc = createJsonAuthRequest};
}

struct Providers {
  DeviceFlowProviderConfig ktsLocal = localProvider("kts");
  DeviceFlowProviderConfig lumoLocal = localProvider("lumo");
  DeviceFlowProviderConfig lumoDev = portalProvider(zrk::settings::hosts::partnerPortalStaging);
  DeviceFlowProviderConfig lumoProd = portalProvider(zrk::settings::hosts::partnerPortalProd);
  std::map<std::string, DeviceFlowProviderConfigByEnv, std::less<>> byTarget = {
      {"kts", {.Local = &ktsLocal}},
      {"lumo", {.Local = &lumoLocal, .Dev = &lumoDev, .Prod = &lumoProd}},
  };
};

const Providers& providers() {
  static const Providers table;
  return table;
}

}  // namespace

std::string formEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

const DeviceFlowProviderConfigByEnv* DeviceFlowProviders(std::string_view target) {
  auto it = providers().byTarget.find(target);
  return it == providers().byTarget.end() ? nullptr : &it->second;
}

base::Result<net::HttpRequest> createJsonAuthRequest(std::string_view url, std::string_view clientId,
                                                     std::string_view scope) {
  std::string body;
  try {
    body = nlohmann::json{{"client_id", clientId}, {"scope", scope}}.dump();
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::Error(fmt::format("authorisation request: {}", e.what()), {base::Kind::InvalidInput}));
  }
  return postRequest(url, std::move(body), "application/json");
}

base::Result<net::HttpRequest> createFormAuthRequest(std::string_view url, std::string_view clientId,
                                                     std::string_view scope) {
  return postRequest(url, fmt::format("client_id={}&scope={}", formEncode(clientId), formEncode(scope)),
                     "application/x-www-form-urlencoded");
}

std::string createKtsPollForm(std::string_view deviceCode) {
  return fillForm(kTwoValuePollForm, {kLocalClientId, deviceCode});
}

std::string createLumoPollForm(std::string_view deviceCode) {
  return fillForm(kThreeValuePollForm, {kPortalClientId, deviceCode, GetCredential(Credential::LumoClientSecret)});
}

}  // namespace zrk::global
