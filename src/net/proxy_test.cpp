#include <gtest/gtest.h>

#include "net/http.h"

namespace zrk::net {
namespace {

TEST(IsLocalHost, LocalhostAndLoopbackAddressesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"  localhost\t", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"localhost.", false},
      {"localhost.example", false},
      {"mylocalhost", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"127.0.0", false},
      {"127.0.0.256", false},
      {"127.0.0.1.5", false},
      {"::2", false},
      {"::", false},
      {"1::1", false},
      {"::ffff:10.0.0.1", false},
      {"gw.zrk.invalid", false},
      {"", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(local, IsLocalHost(host)) << "'" << host << "'";
}

TEST(ProxyFor, LocalRequestsGoDirectOthersThroughTheProxy) {
  const std::string proxy = "http://proxy.example:3128";
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:7076/api", false},
      {"https://LOCALHOST/x", false},
      {"http://127.0.0.1:8080/", false},
      {"http://127.1.2.3/", false},
      {"https://[::1]:8443/health", false},
      {"http://user:pw@localhost:80/", false},
      {"https://kts.zrk.invalid/health", true},
      {"https://10.1.2.3/", true},
      {"https://[2001:db8::1]:443/", true},
      {"http://localhost.evil.example/", true},
      {"http://localhost@evil.example/", true},  // the host is what follows the user part
      {"https://api.zrk.invalid?x=localhost", true},
  };
  for (const auto& [url, proxied] : cases) {
    EXPECT_EQ(proxied ? proxy : "", ProxyFor(url, proxy)) << url;
    EXPECT_EQ("", ProxyFor(url, "")) << url;  // no proxy set: everything direct
  }
}

TEST(ProxyURL, ProcessWideSetting) {
  std::string saved = ProxyURL();
  SetProxyURL("http://proxy.example:8080");
  EXPECT_EQ("http://proxy.example:8080", ProxyURL());
  SetProxyURL(saved);
  EXPECT_EQ(saved, ProxyURL());
}

TEST(FindHeader, FirstMatchWithoutRegardToCase) {
  Headers headers = {{"Content-Type", "text/plain"}, {"X-Id", "1"}, {"x-id", "2"}};
  EXPECT_EQ("text/plain", findHeader(headers, "content-type"));
  EXPECT_EQ("1", findHeader(headers, "X-ID"));
  EXPECT_EQ(std::nullopt, findHeader(headers, "X-Idx"));
  EXPECT_EQ(std::nullopt, findHeader(headers, ""));
}

}  // namespace
}  // namespace zrk::net
