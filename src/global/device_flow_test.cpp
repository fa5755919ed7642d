#include "global/device_flow.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <zrk/settings.h>

#include "global/credentials.h"

namespace zrk::global {
namespace {

TEST(DeviceFlowProviders, TargetsAndStages) {
  const DeviceFlowProviderConfigByEnv* kts = DeviceFlowProviders("kts");
  ASSERT_NE(nullptr, kts);
  ASSERT_NE(nullptr, kts->Local);
  EXPECT_EQ(nullptr, kts->Dev);
  EXPECT_EQ(nullptr, kts->Prod);

  const DeviceFlowProviderConfigByEnv* lumo = DeviceFlowProviders("lumo");
  ASSERT_NE(nullptr, lumo);
  EXPECT_NE(nullptr, lumo->Local);
  EXPECT_NE(nullptr, lumo->Dev);
  EXPECT_NE(nullptr, lumo->Prod);

  for (const char* other : {"wot", "vRIX", "nira", "update", "ostrak", "LUMO", ""}) {
    EXPECT_EQ(nullptr, DeviceFlowProviders(other)) << other;
  }
}

TEST(DeviceFlowProviders, FieldsOfEveryProvider) {
  struct Case {
    const DeviceFlowProviderConfig* provider;
    std::string name, authUrl, tokenUrl, clientId, scope, pollTemplate;
  };
  const std::string localAuth = "http://localhost:8080/realms/vrix-dev/protocol/openid-connect/auth/device";
  const std::string localToken = "http://localhost:8080/realms/vrix-dev/protocol/openid-connect/token";
  const std::string twoValues = "client_id=%s&device_code=%s&grant_type=urn:ietf:params:oauth:grant-type:device_code";
  const std::string threeValues = twoValues + "&client_secret=%s";
  namespace hosts = zrk::settings::hosts;
  const Case cases[] = {
      {DeviceFlowProviders("kts")->Local, "kts", localAuth, localToken, "vrix-dev-client", "openid", twoValues},
      {DeviceFlowProviders("lumo")->Local, "lumo", localAuth, localToken, "vrix-dev-client", "openid", twoValues},
      {DeviceFlowProviders("lumo")->Dev, "lumo", fmt::format("https://{}/device-code", hosts::partnerPortalStaging),
       fmt::format("https://{}/token", hosts::partnerPortalStaging), "vrix", "vrix", threeValues},
      {DeviceFlowProviders("lumo")->Prod, "lumo", fmt::format("https://{}/device-code", hosts::partnerPortalProd),
       fmt::format("https://{}/token", hosts::partnerPortalProd), "vrix", "vrix", threeValues},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authUrl);
    EXPECT_EQ(c.name, c.provider->ProviderName);
    EXPECT_EQ(c.authUrl, c.provider->AuthUrl);
    EXPECT_EQ(c.tokenUrl, c.provider->TokenUrl);
    EXPECT_EQ(c.clientId, c.provider->ClientId);
    EXPECT_EQ(c.scope, c.provider->Scope);
    EXPECT_EQ(c.pollTemplate, c.provider->PollingFormTemplate);
    ASSERT_TRUE(c.provider->CreatePollFormFunc);
    ASSERT_TRUE(c.provider->CreateAuthRequestFunc);
  }
  // Local providers post a form, the partner portal JSON.
  auto local = DeviceFlowProviders("kts")->Local->CreateAuthRequestFunc(localAuth, "vrix-dev-client", "openid");
  ASSERT_TRUE(local);
  EXPECT_EQ("client_id=vrix-dev-client&scope=openid", local->body);
  auto portal = DeviceFlowProviders("lumo")->Prod->CreateAuthRequestFunc("https://portal.example/device-code", "vrix", "vrix");
  ASSERT_TRUE(portal);
  EXPECT_EQ(R"({"client_id":"vrix","scope":"vrix"})", portal->body);
  EXPECT_EQ("client_id=vrix-dev-client&device_code=D&grant_type=urn:ietf:params:oauth:grant-type:device_code",
            DeviceFlowProviders("lumo")->Local->CreatePollFormFunc("D"));
}

TEST(DeviceFlowForms, PollFormsEncodeTheDeviceCode) {
  const std::string grant = "&grant_type=urn:ietf:params:oauth:grant-type:device_code";
  struct Case {
    std::string deviceCode, encoded;
  };
  const Case cases[] = {
      {"GHJK-LMNP", "GHJK-LMNP"},
      {"a b+c/d", "a+b%2Bc%2Fd"},
      {"x&grant_type=password", "x%26grant_type%3Dpassword"},  // cannot add form fields
      {"ä~_.", "%C3%A4~_."},
      {"", ""},
  };
  const std::string secret = formEncode(GetCredential(Credential::LumoClientSecret));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceCode);
    EXPECT_EQ("client_id=vrix-dev-client&device_code=" + c.encoded + grant, createKtsPollForm(c.deviceCode));
    std::string lumo = createLumoPollForm(c.deviceCode);
    const std::string start = "client_id=vrix&device_code=" + c.encoded + grant + "&client_secret=";
    EXPECT_EQ(start, lumo.substr(0, start.size()));
    // The secret itself is never printed, only compared.
    EXPECT_TRUE(lumo.size() == start.size() + secret.size() && lumo.ends_with(secret));
  }
}

TEST(DeviceFlowRequests, JsonAndFormBodiesWithTheirContentTypes) {
  auto json = createJsonAuthRequest("https://portal.example/device-code", "vrix", "a \"b\"");
  ASSERT_TRUE(json);
  EXPECT_EQ("POST", json->method);
  EXPECT_EQ("https://portal.example/device-code", json->url);
  EXPECT_EQ((net::Headers{{"Content-Type", "application/json"}}), json->headers);
  EXPECT_EQ(R"({"client_id":"vrix","scope":"a \"b\""})", json->body);

  auto form = createFormAuthRequest("http://localhost:8080/auth", "my client", "openid profile&x=1");
  ASSERT_TRUE(form);
  EXPECT_EQ("POST", form->method);
  EXPECT_EQ("http://localhost:8080/auth", form->url);
  EXPECT_EQ((net::Headers{{"Content-Type", "application/x-www-form-urlencoded"}}), form->headers);
  EXPECT_EQ("client_id=my+client&scope=openid+profile%26x%3D1", form->body);
}

TEST(DeviceFlowRequests, RejectBadInput) {
  struct Case {
    std::string url, clientId;
  };
  const Case cases[] = {
      {"", "c"}, {"localhost:8080/auth", "c"}, {"ftp://host/x", "c"}, {"https://", "c"}, {"https:///path", "c"},
      {"https://host/a b", "c"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(createFormAuthRequest(c.url, c.clientId, "s")) << c.url;
    EXPECT_FALSE(createJsonAuthRequest(c.url, c.clientId, "s")) << c.url;
  }
  // JSON text must be valid UTF-8.
  auto invalid = createJsonAuthRequest("https://host/x", "\xff\xfe", "s");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(base::is(invalid.error(), base::Kind::InvalidInput));
}

TEST(FormEncode, EncodesEverythingButUnreservedCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {" ", "+"},       {"+", "%2B"},         {"%", "%25"},
      {"=&?#/", "%3D%26%3F%23%2F"}, {"\n", "%0A"},    {"ü", "%C3%BC"},      {std::string("\0", 1), "%00"},
  };
  for (const auto& [raw, encoded] : cases) EXPECT_EQ(encoded, formEncode(raw)) << raw;
}

}  // namespace
}  // namespace zrk::global
