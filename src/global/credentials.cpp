#include "global/credentials.h"

#include <array>
#include <cstdint>
#include <map>

#include <zrk/settings.h>

namespace zrk::global {
namespace {

namespace keys = zrk::settings::credentials;

// The text of the two halves combined byte by byte.
template <std::size_t N>
std::string combine(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& b) {
  std::string text(N, '\0');
  for (std::size_t i = 0; i < N; ++i) text[i] = static_cast<char>(a[i] ^ b[i]);
  return text;
}

const std::map<Credential, std::string>& credentials() {
  static const std::map<Credential, std::string> table = {
      {Credential::CertBackendSubscriptionProd, combine(keys::certBackendSubscriptionProd::a, keys::certBackendSubscriptionProd::b)},
      {Credential::CertBackendSubscriptionTest, combine(keys::certBackendSubscriptionTest::a, keys::certBackendSubscriptionTest::b)},
      {Credential::TelemetryInstrumentationProd, combine(keys::telemetryInstrumentationProd::a, keys::telemetryInstrumentationProd::b)},
      {Credential::TelemetryInstrumentationTest, combine(keys::telemetryInstrumentationTest::a, keys::telemetryInstrumentationTest::b)},
      {Credential::LumoClientSecret, combine(keys::lumoClientSecret::a, keys::lumoClientSecret::b)},
      {Credential::SuiteKey1, combine(keys::suiteKey1::a, keys::suiteKey1::b)},
      {Credential::SuiteKey2, combine(keys::suiteKey2::a, keys::suiteKey2::b)},
      {Credential::SuiteKey3, combine(keys::suiteKey3::a, keys::suiteKey3::b)},
      {Credential::SuiteKey4, combine(keys::suiteKey4::a, keys::suiteKey4::b)},
      {Credential::SuiteKey5, combine(keys::suiteKey5::a, keys::suiteKey5::b)},
      {Credential::SuiteKey6, combine(keys::suiteKey6::a, keys::suiteKey6::b)},
      {Credential::SuiteKey7, combine(keys::suiteKey7::a, keys::suiteKey7::b)},
      {Credential::SuiteKey8, combine(keys::suiteKey8::a, keys::suiteKey8::b)},
  };
  return table;
}

}  // namespace

const std::string& GetCredential(Credential credential) { return credentials().at(credential); }

}  // namespace zrk::global
