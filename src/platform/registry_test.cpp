#include "platform/registry.h"

#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace zrk::platform::registry {
namespace {

// Points the host stand-in at a fresh root for the test and restores the variable after.
class RegistryTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    previous_ = getEnv("ZRK_HOST_ROOT");
    ASSERT_TRUE(setEnv("ZRK_HOST_ROOT", dir.path().string()).has_value());
  }
  void TearDown() override {
    if (previous_) {
      (void)setEnv("ZRK_HOST_ROOT", *previous_);
    } else {
      (void)unsetEnv("ZRK_HOST_ROOT");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST_F(RegistryTest, MachineGuidIsStableAndFound) {
  auto first = machineGuid();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(std::regex_match(*first, std::regex("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")))
      << *first;
  EXPECT_EQ(machineGuid().value(), *first);
  EXPECT_EQ(queryString("software\\MICROSOFT\\cryptography", "machineguid").value(), *first);
}

// Works below a key of its own, so that the real registry (Windows, Wine) keeps every other key.
TEST_F(RegistryTest, KeysAndStringValues) {
  std::random_device random;
  const std::string root = "SOFTWARE\\ZRK Registry Test " + std::to_string(random());
  const std::string key = root + "\\Uninstall\\QUENZ Veltrana";
  EXPECT_FALSE(keyExists(key).value());
  auto missingKey = setString(key, "DisplayName", "x");
  ASSERT_FALSE(missingKey.has_value());
  EXPECT_TRUE(base::is(missingKey.error(), base::Kind::NotExist));

  ASSERT_TRUE(createKey(key).has_value());
  ASSERT_TRUE(createKey(key).has_value());
  EXPECT_TRUE(keyExists(key).value());
  ASSERT_TRUE(setString(key, "DisplayName", "ZRK Dienste – Ärzte").has_value());
  ASSERT_TRUE(setString(key, "", "default").has_value());
  ASSERT_TRUE(setString(key, "../../evil", "contained").has_value());
  EXPECT_EQ(queryString(key, "displayname").value(), "ZRK Dienste – Ärzte");
  EXPECT_EQ(queryString(key, "").value(), "default");
  EXPECT_EQ(queryString(key, "../../evil").value(), "contained");
  ASSERT_TRUE(setString(key, "DisplayName", "neu").has_value());
  EXPECT_EQ(queryString(key, "DisplayName").value(), "neu");
  auto missingValue = queryString(key, "Publisher");
  ASSERT_FALSE(missingValue.has_value());
  EXPECT_TRUE(base::is(missingValue.error(), base::Kind::NotExist));

  ASSERT_TRUE(deleteKey(root + "\\Uninstall").has_value());
  EXPECT_FALSE(keyExists(key).value());
  EXPECT_TRUE(keyExists(root).value());
  EXPECT_TRUE(base::is(deleteKey(key).error(), base::Kind::NotExist));
  ASSERT_TRUE(deleteKey(root).has_value());
  EXPECT_FALSE(keyExists(root).value());
}

// Numbers and strings keep their types: each query refuses a value of the other type, and a
// write of the other type replaces the value.
TEST_F(RegistryTest, DwordValuesAndTypes) {
  std::random_device random;
  const std::string key = "SOFTWARE\\ZRK Registry Test " + std::to_string(random());
  ASSERT_TRUE(createKey(key).has_value());
  EXPECT_TRUE(base::is(setDword(key + "\\missing", "EstimatedSize", 1).error(), base::Kind::NotExist));
  for (std::uint32_t value : {0u, 1u, 4096u, 0xFFFFFFFFu}) {
    ASSERT_TRUE(setDword(key, "EstimatedSize", value).has_value());
    EXPECT_EQ(queryDword(key, "estimatedsize").value(), value);
  }
  auto asString = queryString(key, "EstimatedSize");
  ASSERT_FALSE(asString.has_value());
  EXPECT_TRUE(base::is(asString.error(), base::Kind::InvalidInput));

  ASSERT_TRUE(setString(key, "EstimatedSize", "12").has_value());
  EXPECT_EQ(queryString(key, "EstimatedSize").value(), "12");
  EXPECT_TRUE(base::is(queryDword(key, "EstimatedSize").error(), base::Kind::InvalidInput));
  EXPECT_TRUE(base::is(queryDword(key, "NoRepair").error(), base::Kind::NotExist));

  // A string ends at its first NUL on Windows; such a value is refused rather than cut.
  auto withNul = setString(key, "DisplayName", std::string("a\0b", 3));
  ASSERT_FALSE(withNul.has_value());
  EXPECT_TRUE(base::is(withNul.error(), base::Kind::InvalidInput));
  ASSERT_TRUE(deleteKey(key).has_value());
}

// The host stand-in keeps its own rules: created once, lower case, malformed paths refused.
TEST_F(RegistryTest, HostStandInCreatesTheMachineGuidOnce) {
  if (!std::filesystem::exists(dir / "registry")) {
    (void)machineGuid();
  }
  if (!std::filesystem::exists(dir / "registry")) GTEST_SKIP() << "the real registry answers here";
  EXPECT_TRUE(std::regex_match(machineGuid().value(),
                               std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  EXPECT_TRUE(base::is(createKey("SOFTWARE\\\\x").error(), base::Kind::InvalidInput));
}

}  // namespace
}  // namespace zrk::platform::registry
