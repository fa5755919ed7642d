#include "signer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/codec.h"
#include "payload/minisign_peer_for_tests.h"
#include "secret_key.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::payloadtool {
namespace {

using testing::readFile;
using testing::runCommand;
using testing::shellQuote;
using testing::writeFile;

constexpr std::int64_t kSignedAt = 1767225600;

class SignerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    if (!payload::testpeer::minisignAvailable()) GTEST_SKIP() << "minisign is not installed";
  }
  testing::CommandResult minisignVerify(const std::filesystem::path& pub, const std::filesystem::path& file,
                                        const std::filesystem::path& sig) {
    return runCommand("minisign -V -p " + shellQuote(pub.string()) + " -m " + shellQuote(file.string()) + " -x " +
                      shellQuote(sig.string()) + " 2>&1");
  }
};

TEST_F(SignerTest, OurKeysAndMinisignKeysWorkWithBothTools) {
  // Our key pair, written as our keygen writes it.
  auto ours = generateSecretKey();
  ASSERT_TRUE(ours.has_value()) << ours.error().text();
  writeFile(dir / "ours.key", formatSecretKey(*ours));
  writeFile(dir / "ours.pub", payload::formatPublicKey(ours->publicKey()));
  auto theirs = payload::testpeer::makeKey(dir.path(), "theirs");

  writeFile(dir / "file.bin", std::string(100000, 'z') + "end");
  for (std::string name : {"ours", "theirs"}) {
    auto key = readSecretKeyFile(dir / (name + ".key"));
    ASSERT_TRUE(key.has_value()) << name << ": " << key.error().text();
    auto pk = payload::parsePublicKey(readFile(dir / (name + ".pub")));
    ASSERT_TRUE(pk.has_value()) << name;
    EXPECT_EQ(key->publicKey(), *pk) << name;

    // We sign, minisign verifies.
    auto text = signFile(dir / "file.bin", *key, kSignedAt);
    ASSERT_TRUE(text.has_value()) << text.error().text();
    writeFile(dir / "ours.sig", *text);
    auto peer = minisignVerify(dir / (name + ".pub"), dir / "file.bin", dir / "ours.sig");
    EXPECT_EQ(peer.exitCode, 0) << name << ": " << peer.output;
    EXPECT_NE(peer.output.find("Trusted comment: timestamp:1767225600\tfile:file.bin"), std::string::npos) << peer.output;

    // minisign signs with the same key file, we verify.
    auto made = runCommand("minisign -S -s " + shellQuote((dir / (name + ".key")).string()) + " -m " +
                           shellQuote((dir / "file.bin").string()) + " -x " + shellQuote((dir / "peer.sig").string()) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << name << ": " << made.output;
    auto valid = payload::ValidateFileSignature(dir / "file.bin", *pk);
    EXPECT_FALSE(valid.has_value()) << "no file.bin.minisig yet";
    writeFile(dir / "file.bin.minisig", readFile(dir / "peer.sig"));
    valid = payload::ValidateFileSignature(dir / "file.bin", *pk);
    ASSERT_TRUE(valid.has_value()) << valid.error().text();
    EXPECT_TRUE(*valid) << name;
  }
}

TEST_F(SignerTest, SecretKeyFileRoundTripsByteForByte) {
  auto theirs = payload::testpeer::makeKey(dir.path(), "theirs");
  std::string text = readFile(theirs.secretFile);
  auto key = parseSecretKey(text);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  EXPECT_EQ(formatSecretKey(*key), text);
}

TEST_F(SignerTest, SignatureHasTheInstallersForm) {
  auto key = generateSecretKey();
  ASSERT_TRUE(key.has_value());
  writeFile(dir / "payload.tar.gz", "payload bytes");
  auto text = signFile(dir / "payload.tar.gz", *key, kSignedAt);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 306u);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text->find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text->substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
  EXPECT_EQ(lines[0], "untrusted comment: signature from minisign secret key");
  EXPECT_EQ(lines[1].size(), 100u);
  auto decoded = crypto::base64Decode(lines[1]);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->begin() + 2), "ED");
  EXPECT_TRUE(std::equal(key->keyId.begin(), key->keyId.end(), decoded->begin() + 2));
  EXPECT_EQ(lines[2], "trusted comment: timestamp:1767225600\tfile:payload.tar.gz");
  EXPECT_EQ(lines[3].size(), 88u);
}

TEST_F(SignerTest, UnusableSecretKeysAreRefused) {
  auto theirs = payload::testpeer::makeKey(dir.path(), "theirs");
  std::string text = readFile(theirs.secretFile);
  std::string comment = text.substr(0, text.find('\n') + 1);
  auto decoded = crypto::base64Decode(text.substr(comment.size(), text.find('\n', comment.size()) - comment.size()));
  ASSERT_TRUE(decoded.has_value());
  auto variant = [&](auto change) {
    crypto::Bytes bytes = *decoded;
    change(bytes);
    return comment + crypto::base64Encode(bytes) + "\n";
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"encrypted", variant([](crypto::Bytes& b) { b[2] = 'S'; b[3] = 'c'; }),
       "encrypted secret keys are not supported; create the key with `minisign -G -W`"},
      {"public half damaged", variant([](crypto::Bytes& b) { b[b.size() - 40] ^= 1; }),
       "invalid secret key: the public half does not belong to the key"},
      {"cut short", variant([](crypto::Bytes& b) { b.resize(150); }), "invalid secret key: length 150 instead of 158"},
      {"other algorithm", variant([](crypto::Bytes& b) { b[1] = 'x'; }), "invalid secret key: unknown algorithm"},
      {"no comment line", crypto::base64Encode(*decoded), "invalid secret key: the comment line is missing"},
  };
  for (const Case& c : cases) {
    auto key = parseSecretKey(c.text);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error().text(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace zrk::payloadtool
