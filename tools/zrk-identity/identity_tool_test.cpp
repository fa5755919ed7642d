#include "identity_tool.h"

#include <sstream>

#include <gtest/gtest.h>

#include "crypto/codec.h"
#include "identity/identifier.h"
#include "identity/seed_codec.h"
#include "identity/seed_file.h"
#include "platform/environment.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"
#include "zorb/hpke.h"

namespace zrk::tools {
namespace {

struct Run {
  int code;
  std::string out;
  std::string err;
};

Run run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int code = runIdentityTool(args, out, err);
  return {code, out.str(), err.str()};
}

// Each test on its own machine folders (the host root holds the machine GUID) and
// configuration folder.
class IdentityToolTest : public zrk::testing::MachineTest {
 protected:
  std::string config() const { return (dir / "config").string(); }
};

TEST_F(IdentityToolTest, PrintsTheIdentifiersOfTheLibrary) {
  std::filesystem::create_directories(config());
  auto missing = run({"instance-id", "--config", config()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("konnte machine ID nicht mit Seed schützen: ")) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "config" / "seed.file"));

  auto created = run({"instance-id", "--config", config(), "--create"});
  ASSERT_EQ(created.code, 0) << created.err;
  auto library = identity::NewIdentifier(nullptr, false)->InstanceID(config());
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(created.out, *library + "\n");

  auto first = run({"activation-key", "--config", config()});
  auto second = run({"activation-key", "--config", config()});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out, second.out);
  auto cryptoId = identity::NewIdentifier(nullptr, false)->CryptoID(config()).value();
  auto expected = zorb::DeriveKeyPair(std::span(cryptoId).first(56)).value().PublicKey;
  for (const auto& output : {first.out, second.out}) {
    ASSERT_EQ(output.size(), 153u);
    auto joined = crypto::base64Decode(output.substr(0, 152)).value();
    ASSERT_EQ(joined.size(), 112u);
    std::vector<std::uint8_t> unmasked(56);
    for (std::size_t i = 0; i < 56; ++i) unmasked[i] = joined[i] ^ joined[56 + i];
    EXPECT_EQ(unmasked, expected);
  }
}

TEST_F(IdentityToolTest, SeedInfoShowsTheRecordButNotTheSeed) {
  std::filesystem::create_directories(config());
  identity::BinaryTime created;
  created.secondsSinceYearOne = 63924615558;
  created.nanoseconds = 5;
  created.offsetSeconds = 7200;
  identity::SeedRecord record{"1", std::vector<std::uint8_t>(64, 0xAB), created, {}};
  record.Signature = identity::signSeed(identity::signatureInput(record).value()).value();
  auto bytes = identity::encodeSeed(record).value();
  zrk::testing::writeFile(dir / "config" / "seed.file", std::string(bytes.begin(), bytes.end()));

  auto info = run({"seed-info", "--config", config()});
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(info.out, "file:      " + (dir / "config" / "seed.file").string() + " (240 bytes)\n"
                      "record:    seed\n"
                      "version:   1\n"
                      "data:      64 bytes (not shown)\n"
                      "created:   2026-09-10T07:39:18.000000005+02:00\n"
                      "signature: valid\n");
  EXPECT_EQ(info.out.find("abab"), std::string::npos);
  EXPECT_EQ(info.out.find("q6ur"), std::string::npos);

  bytes[bytes.size() - 2] ^= 1;
  zrk::testing::writeFile(dir / "config" / "seed.file", std::string(bytes.begin(), bytes.end()));
  auto broken = run({"seed-info", "--config", config()});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.out.find("signature: INVALID\n"), std::string::npos);
}

TEST(IdentityToolUsageTest, RefusesUnknownCommandsAndArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"bogus"}, {"instance-id", "--config"}, {"seed-info", "--create"}}) {
    auto result = run(args);
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("usage: zrk-identity"), std::string::npos);
  }
}

TEST(FormatTimeTest, ZonesAndDates) {
  struct Case {
    std::int64_t seconds;
    std::int32_t offset;
    bool utc;
    const char* text;
  };
  const Case cases[] = {
      {63924615558, 7200, false, "2026-09-10T07:39:18.000000000+02:00"},
      {63924615558, 0, true, "2026-09-10T05:39:18.000000000Z"},
      {63924615558, -(5 * 3600 + 30 * 60), false, "2026-09-10T00:09:18.000000000-05:30"},
      {63924615558, -(6 * 3600), false, "2026-09-09T23:39:18.000000000-06:00"},
      {0, 0, true, "0001-01-01T00:00:00.000000000Z"},
  };
  for (const auto& c : cases) {
    identity::BinaryTime t;
    t.secondsSinceYearOne = c.seconds;
    t.offsetSeconds = c.offset;
    t.utc = c.utc;
    EXPECT_EQ(formatTime(t), c.text);
  }
}

}  // namespace
}  // namespace zrk::tools
