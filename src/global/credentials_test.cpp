#include "global/credentials.h"

#include <gtest/gtest.h>

#include <set>

namespace zrk::global {
namespace {

// Values are secrets: the test compares lengths and facts, never prints a value.
TEST(Credentials, AssembleToTheLengthOfTheirRole) {
  const std::pair<Credential, std::size_t> cases[] = {
      {Credential::CertBackendSubscriptionProd, 56}, {Credential::CertBackendSubscriptionTest, 32},
      {Credential::TelemetryInstrumentationProd, 36}, {Credential::TelemetryInstrumentationTest, 36},
      {Credential::LumoClientSecret, 30},             {Credential::SuiteKey1, 88},
      {Credential::SuiteKey2, 88},                    {Credential::SuiteKey3, 32},
      {Credential::SuiteKey4, 32},                    {Credential::SuiteKey5, 32},
      {Credential::SuiteKey6, 32},                    {Credential::SuiteKey7, 56},
      {Credential::SuiteKey8, 44},
  };
  std::set<std::string> distinct;
  for (const auto& [credential, length] : cases) {
    const std::string& value = GetCredential(credential);
    EXPECT_EQ(length, value.size()) << "credential #" << static_cast<int>(credential);
    // Headers and form fields carry them: combined halves must give printable text.
    bool printable = true;
    for (char c : value) printable &= c > 0x20 && c < 0x7f;
    EXPECT_TRUE(printable) << "credential #" << static_cast<int>(credential) << " is not printable text";
    distinct.insert(value);
  }
  EXPECT_EQ(std::size(cases), distinct.size());
  // Built once: the same object on every call.
  EXPECT_EQ(&GetCredential(Credential::LumoClientSecret), &GetCredential(Credential::LumoClientSecret));
}

}  // namespace
}  // namespace zrk::global
