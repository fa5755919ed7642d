#include "global/test_endpoints.h"

#include <gtest/gtest.h>

namespace zrk::global {
namespace {

TEST(StandInEndpoints, EndpointsFileGivesRolesAndCa) {
  auto standIn = ParseStandInEndpoints(R"({"ingestion": "http://127.0.0.1:4711", "caFile": "/tmp/ca.pem",
                                           "caPem": "-----BEGIN CERTIFICATE-----"})");
  ASSERT_TRUE(standIn);
  EXPECT_EQ(standIn->url("ingestion"), "http://127.0.0.1:4711");
  EXPECT_EQ(standIn->caPem, "-----BEGIN CERTIFICATE-----");
  EXPECT_FALSE(standIn->url("caFile"));
  EXPECT_FALSE(standIn->url("dnsOverHttps"));

  for (const char* malformed : {"", "[]", R"({"ingestion": 4711})", "{"}) {
    EXPECT_FALSE(ParseStandInEndpoints(malformed)) << malformed;
  }
}

// Only TLS with the stand-in's CA, or plain HTTP that never leaves the machine, is trusted.
TEST(StandInEndpoints, PlainHttpIsTrustedOnlyOnLoopback) {
  const struct {
    const char* url;
    bool trusted;
  } cases[] = {
      {"https://127.0.0.1:4711", true},
      {"https://standin.example:4711", true},
      {"http://127.0.0.1:4711", true},
      {"http://[::1]:4711", true},
      {"http://localhost:4711", true},
      {"http://standin.example:4711", false},
      {"http://localhost.standin.example:4711", false},
      {"http://127.0.0.1@standin.example:4711", false},
      {"ftp://127.0.0.1:4711", false},
      {"127.0.0.1:4711", false},
  };
  for (const auto& c : cases) {
    StandInEndpoints standIn;
    standIn.urls.emplace("ingestion", c.url);
    const auto expected = c.trusted ? std::optional<std::string>(c.url) : std::nullopt;
    EXPECT_EQ(standIn.trustedUrl("ingestion"), expected) << c.url;
  }
  EXPECT_FALSE(StandInEndpoints{}.trustedUrl("ingestion"));
}

}  // namespace
}  // namespace zrk::global
