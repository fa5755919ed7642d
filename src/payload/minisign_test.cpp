#include "payload/minisign.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zrk/settings.h>

#include "crypto/codec.h"
#include "payload/minisign_peer_for_tests.h"
#include "support/temp_dir.h"

namespace zrk::payload {
namespace {

using testing::readFile;
using testing::writeFile;

// Hands out a text in reads of at most `chunk` bytes; fails after `failAfter` bytes if set.
class TextReader : public base::Reader {
 public:
  explicit TextReader(std::string text, std::size_t chunk = 7, std::size_t failAfter = std::string::npos)
      : text_(std::move(text)), chunk_(chunk), failAfter_(failAfter) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (pos_ >= failAfter_) return base::failf("read: disk on fire");
    std::size_t n = std::min({buf.size(), chunk_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, reinterpret_cast<char*>(buf.data()));
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t failAfter_;
  std::size_t pos_ = 0;
};

std::string sampleData() {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += static_cast<char>((i * 7919) % 251);
  return data;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

class MinisignPeerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    if (!testpeer::minisignAvailable()) GTEST_SKIP() << "minisign is not installed";
    key = testpeer::makeKey(dir.path(), "signer");
    data = sampleData();
    writeFile(dir / "data.bin", data);
    signature = testpeer::sign(key, dir / "data.bin");
  }

  bool verifyText(const std::string& content, const std::string& sig, const PublicKey& pk) {
    TextReader reader(content);
    auto result = MinisignVerify(reader, sig, pk);
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return result.value_or(false);
  }

  testpeer::MinisignKey key;
  std::string data;
  std::string signature;
};

TEST_F(MinisignPeerTest, SignatureOfMinisignVerifies) {
  EXPECT_TRUE(verifyText(data, signature, key.pk));
  auto valid = ValidateFileSignature(dir / "data.bin", key.pk);
  ASSERT_TRUE(valid.has_value()) << valid.error().text();
  EXPECT_TRUE(*valid);
}

TEST_F(MinisignPeerTest, CrLfAndLfLineEndsVerifyAlike) {
  ASSERT_EQ(signature.find('\r'), std::string::npos);
  EXPECT_TRUE(verifyText(data, replaceAll(signature, "\n", "\r\n"), key.pk));
}

TEST_F(MinisignPeerTest, EmptyFileWithMatchingSignatureVerifies) {
  writeFile(dir / "empty", "");
  std::string sig = testpeer::sign(key, dir / "empty");
  EXPECT_TRUE(verifyText("", sig, key.pk));
}

TEST_F(MinisignPeerTest, ChangedDataFails) {
  for (std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
    std::string tampered = data;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    EXPECT_FALSE(verifyText(tampered, signature, key.pk)) << "byte " << at;
  }
  EXPECT_FALSE(verifyText(data + "x", signature, key.pk));
  EXPECT_FALSE(verifyText(data.substr(1), signature, key.pk));
}

TEST_F(MinisignPeerTest, LegacySignatureOfTheWholeFileIsRejected) {
  std::string legacy = testpeer::sign(key, dir / "data.bin", "-l");
  // minisign itself accepts it: the signature is a correct one over the whole file.
  auto peer = testing::runCommand("minisign -V -p " + testing::shellQuote(key.publicFile.string()) + " -m " +
                                  testing::shellQuote((dir / "data.bin").string()) + " 2>&1");
  ASSERT_EQ(peer.exitCode, 0) << peer.output;
  EXPECT_FALSE(verifyText(data, legacy, key.pk));
}

TEST_F(MinisignPeerTest, SignatureOfAnotherKeyFails) {
  auto other = testpeer::makeKey(dir.path(), "other");
  EXPECT_FALSE(verifyText(data, signature, other.pk));
  // The key identifier alone decides: the right Ed25519 key under another identifier fails.
  PublicKey sameKeyOtherId = key.pk;
  sameKeyOtherId.keyId = other.pk.keyId;
  EXPECT_FALSE(verifyText(data, signature, sameKeyOtherId));
}

TEST_F(MinisignPeerTest, MalformedSignatureTextsFail) {
  auto lines = [&] {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = signature.find('\n', start)) != std::string::npos; start = end + 1) {
      parts.push_back(signature.substr(start, end - start));
    }
    return parts;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& part : parts) text += part + "\n";
    return text;
  };
  std::string trusted = lines[2];
  std::string changedComment = trusted;
  changedComment.back() = static_cast<char>(changedComment.back() ^ 0x01);
  auto withTag = [&](std::string_view tag) {
    auto raw = crypto::base64Decode(lines[1]);
    EXPECT_TRUE(raw.has_value());
    (*raw)[0] = static_cast<std::uint8_t>(tag[0]);
    (*raw)[1] = static_cast<std::uint8_t>(tag[1]);
    return crypto::base64Encode(*raw);
  };
  std::string legacyTag = withTag("Ed");
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"three lines", join({lines[0], lines[1], lines[2]})},
      {"three lines without final line end", lines[0] + "\n" + lines[1] + "\n" + lines[2]},
      {"changed trusted comment", join({lines[0], lines[1], changedComment, lines[3]})},
      {"untrusted comment prefix missing", join({"comment: x", lines[1], lines[2], lines[3]})},
      {"trusted comment prefix missing", join({lines[0], lines[1], "trusted: x", lines[3]})},
      {"signature line not base64", join({lines[0], "!!!!", lines[2], lines[3]})},
      {"signature line cut short", join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]})},
      {"global signature cut short", join({lines[0], lines[1], lines[2], lines[3].substr(0, 84)})},
      {"global signature of another comment", join({lines[0], lines[1], lines[2], lines[3].substr(0, 80) + "AAAAAAA="})},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(verifyText(data, c.text, key.pk)) << c.name;
  // The unchanged text still verifies, so each case fails for its own change.
  EXPECT_TRUE(verifyText(data, join({lines[0], lines[1], lines[2], lines[3]}), key.pk));
  // Both tags are checked against the digest, so the tag alone decides nothing.
  EXPECT_TRUE(verifyText(data, join({lines[0], legacyTag, lines[2], lines[3]}), key.pk));
  std::string unknownTag = withTag("EE");
  EXPECT_FALSE(verifyText(data, join({lines[0], unknownTag, lines[2], lines[3]}), key.pk));
}

TEST_F(MinisignPeerTest, TrustedCommentIsNotInterpreted) {
  std::string sig = testpeer::sign(key, dir / "data.bin", "-t " + testing::shellQuote("timestamp:1\tfile:other.tar"));
  EXPECT_TRUE(verifyText(data, sig, key.pk));
}

TEST_F(MinisignPeerTest, ReadErrorIsReturnedAsError) {
  TextReader failing(data, 100, 300);
  auto result = MinisignVerify(failing, signature, key.pk);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "read: disk on fire");
}

TEST_F(MinisignPeerTest, VerifiedReaderPassesDataAndEndsNormally) {
  auto reader = OpenVerified(dir / "data.bin", key.pk);
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  std::string seen;
  std::vector<std::uint8_t> buf(333);
  for (;;) {
    auto got = (*reader)->read(buf);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    if (*got == 0) break;
    seen.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
  EXPECT_EQ(seen, data);
  // The end closed the file already; a second close reports it.
  EXPECT_FALSE((*reader)->close().has_value());
}

TEST_F(MinisignPeerTest, VerifiedReaderReplacesTheEndWhenTheSignatureFails) {
  std::string tampered = data;
  tampered[tampered.size() / 2] ^= 0x20;
  writeFile(dir / "data.bin", tampered);
  auto reader = OpenVerified(dir / "data.bin", key.pk);
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  std::string seen;
  std::vector<std::uint8_t> buf(1024);
  std::optional<base::Error> end;
  for (int reads = 0; reads < 100 && !end; ++reads) {
    auto got = (*reader)->read(buf);
    if (!got) {
      end = got.error();
    } else {
      ASSERT_NE(*got, 0u) << "the end of unverified data was reported as a normal end";
      seen.append(reinterpret_cast<const char*>(buf.data()), *got);
    }
  }
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->text(), "die Validierung der Signatur war nicht erfolgreich");
  EXPECT_TRUE(base::is(*end, base::Kind::Signature));
  EXPECT_EQ(seen, tampered);
  // Reading on after the end keeps reporting the failure.
  auto again = (*reader)->read(buf);
  ASSERT_FALSE(again.has_value());

  auto valid = ValidateFileSignature(dir / "data.bin", key.pk);
  ASSERT_FALSE(valid.has_value());
  EXPECT_EQ(valid.error().text(), "die Validierung der Signatur war nicht erfolgreich");
}

TEST_F(MinisignPeerTest, OpenVerifiedReportsTheMissingFileFirst) {
  auto missingBoth = OpenVerified(dir / "nothing.bin", key.pk);
  ASSERT_FALSE(missingBoth.has_value());
  EXPECT_TRUE(base::is(missingBoth.error(), base::Kind::NotExist));
  EXPECT_EQ(missingBoth.error().text(), "open " + (dir / "nothing.bin").string() + ": No such file or directory");

  writeFile(dir / "unsigned.bin", "abc");
  auto missingSignature = ValidateFileSignature(dir / "unsigned.bin", key.pk);
  ASSERT_FALSE(missingSignature.has_value());
  EXPECT_EQ(missingSignature.error().text(),
            "open " + (dir / "unsigned.bin.minisig").string() + ": No such file or directory");
}

// Signatures recorded from minisign: the verifier is checked also where minisign cannot run.
TEST(RecordedMinisignSignatures, VerifyAsMinisignDoesExceptForTheLegacyForm) {
  const std::filesystem::path data = ZRK_TEST_DATA_DIR;
  auto pk = parsePublicKey(readFile(data / "recorded.pub"));
  ASSERT_TRUE(pk.has_value()) << pk.error().text();
  struct Case {
    std::string name;
    std::string content;
    std::string signature;
    bool valid;
  };
  std::string recorded = readFile(data / "recorded.bin");
  std::string signature = readFile(data / "recorded.bin.minisig");
  std::string changed = recorded;
  changed[2000] ^= 0x01;
  std::vector<Case> cases = {
      {"pre-hashed", recorded, signature, true},
      {"pre-hashed with CR LF", recorded, replaceAll(signature, "\n", "\r\n"), true},
      {"empty file", "", readFile(data / "empty.bin.minisig"), true},
      {"legacy over the whole file", recorded, readFile(data / "recorded.bin.legacy.minisig"), false},
      {"changed data", changed, signature, false},
      {"signature of the empty file", recorded, readFile(data / "empty.bin.minisig"), false},
  };
  for (const Case& c : cases) {
    TextReader reader(c.content, 512);
    auto result = MinisignVerify(reader, c.signature, *pk);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(*result, c.valid) << c.name;
  }
  PublicKey otherId = *pk;
  otherId.keyId[0] ^= 0x01;
  TextReader reader(recorded);
  EXPECT_FALSE(MinisignVerify(reader, signature, otherId).value_or(true));
}

TEST(MinisignPublicKey, BuiltInKeysParseAndFormatBackToTheirText) {
  auto prod = MinisignPK(false);
  auto test = MinisignPK(true);
  ASSERT_TRUE(prod.has_value()) << prod.error().text();
  ASSERT_TRUE(test.has_value()) << test.error().text();
  EXPECT_EQ(prod->keyIdHex(), "1D50629E261AD688");
  EXPECT_EQ(test->keyIdHex(), "FF8B52AACE7C895C");
  EXPECT_EQ(formatPublicKey(*prod), settings::minisignPublicKeyProd);
}

TEST(MinisignPublicKey, TestVersionFlagIsTrueWithoutRegardToCase) {
  for (std::string_view yes : {"true", "TRUE", "True", "tRuE"}) EXPECT_TRUE(isTestVersionFlag(yes)) << yes;
  for (std::string_view no : {"false", "", "yes", "1", "true ", " true", "truee"}) {
    EXPECT_FALSE(isTestVersionFlag(no)) << no;
  }
}

TEST(MinisignPublicKey, MalformedKeyTextsAreErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  std::vector<Case> cases = {
      {"untrusted comment: x\r\nRWSI1homnmJQHcZZ7iKngRor5QTzhLEjMqhmUEib0VFEhFrd1Sg2l9G!", "invalid public key: illegal base64 data"},
      {"untrusted comment: x\r\nRWSI1homnmJQHcZZ7iKngRor5QTzhLEjMqhmUEib0VFEhFrd1Sg2", "invalid public key: length 39 instead of 42"},
      {"untrusted comment: x\r\nRWSI1homnmJQHcZZ7iKngRor5QTzhLEjMqhmUEib0VFEhFrd1Sg2l9G+AAAA", "invalid public key: length 45 instead of 42"},
      {"untrusted comment: x\r\nRUSI1homnmJQHcZZ7iKngRor5QTzhLEjMqhmUEib0VFEhFrd1Sg2l9G+", "invalid public key: unknown algorithm"},
      {"untrusted comment: only a comment", "invalid public key: no key line"},
  };
  for (const Case& c : cases) {
    auto parsed = parsePublicKey(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  }
  auto bare = parsePublicKey("RWSI1homnmJQHcZZ7iKngRor5QTzhLEjMqhmUEib0VFEhFrd1Sg2l9G+");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->keyIdHex(), "1D50629E261AD688");
}

}  // namespace
}  // namespace zrk::payload
