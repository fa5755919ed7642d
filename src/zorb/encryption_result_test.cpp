#include "zorb/encryption_result.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/codec.h"
#include "crypto/random.h"

namespace zrk::zorb {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view text) { return crypto::hexDecode(text).value(); }

EncryptionResult sample() {
  EncryptionResult r;
  r.Cipher = {0xC1, 0xC2};
  r.AAD = {0xAA};
  r.Info = {};
  r.EncapsulatedKey = {0xE1};
  r.SenderPK = {0x51};
  r.ReceiverPK = {0x52, 0x53};
  return r;
}

// The wire form written out by hand from the BSON rules: int32 length, then per field the
// type 0x05, the key with its 0x00, int32 length, subtype 0x00 and the bytes; a final 0x00.
TEST(EncryptionResultTest, MarshalsToTheExpectedBytes) {
  std::string expected =
      "7a6f726201"                          // "zorb", version 1
      "64000000"                            // document length 100
      "05636970686572000200000000c1c2"      // cipher
      "05616164000100000000aa"              // aad
      "05696e666f000000000000"              // info (empty)
      "05656e63617073756c617465646b6579000100000000e1"  // encapsulatedkey
      "0573656e646572706b00010000000051"    // senderpk
      "057265636569766572706b0002000000005253"  // receiverpk
      "00";
  EXPECT_EQ(crypto::hexEncode(sample().MarshalBinary()), expected);
}

TEST(EncryptionResultTest, RoundTripsAndIgnoresUnknownKeys) {
  auto decoded = UnmarshalBinaryEncryptionResult(sample().MarshalBinary());
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(*decoded, sample());

  // {"x": int32 5, "aad": binary 0xAA}: unknown key skipped, missing keys empty.
  auto partial = UnmarshalBinaryEncryptionResult(fromHex("7a6f726201" "17000000" "10780005000000" "05616164000100000000aa" "00"));
  ASSERT_TRUE(partial.has_value()) << partial.error().text();
  EncryptionResult expected;
  expected.AAD = {0xAA};
  EXPECT_EQ(*partial, expected);

  // {"info": "ab", "cipher": null}: a text gives its bytes, null gives none.
  auto lenient = UnmarshalBinaryEncryptionResult(fromHex("7a6f726201" "1a000000" "02696e666f0003000000616200" "0a63697068657200" "00"));
  ASSERT_TRUE(lenient.has_value()) << lenient.error().text();
  EncryptionResult texts;
  texts.Info = {'a', 'b'};
  EXPECT_EQ(*lenient, texts);
}

TEST(EncryptionResultTest, RefusesMalformedInput) {
  struct Case {
    const char* name;
    std::string hex;
    std::string error;
  };
  const Case cases[] = {
      {"four bytes", "7a6f7262", "data is too short"},
      {"wrong version", "7a6f726202" "0500000000", "library name and version prefixes do not match"},
      {"wrong magic", "7a6f726301" "0500000000", "library name and version prefixes do not match"},
      {"prefix only", "7a6f726201", "bson: document too short: 0 bytes"},
      {"length larger than data", "7a6f726201" "0600000000", "bson: document length 6 does not match the 5 bytes given"},
      {"huge length", "7a6f726201" "ffffff7f00", "bson: document length 2147483647 does not match the 5 bytes given"},
      {"missing end byte", "7a6f726201" "0500000001", "bson: document does not end with a 0x00 byte"},
      {"binary longer than document", "7a6f726201" "0f000000" "0561616400ffffff0000" "00",
       "bson: [json.exception.parse_error.110] parse error at byte 16: syntax error while parsing BSON binary: unexpected end of input"},
      {"number instead of bytes", "7a6f726201" "0e000000" "1061616400" "05000000" "00",
       "bson: cannot decode number into a byte string for key \"aad\""},
      {"binary of another subtype", "7a6f726201" "10000000" "05616164000100000080" "aa" "00",
       "bson: cannot decode binary subtype 0x80 into a byte string for key \"aad\""},
      // {"x": {}} whose embedded document claims 2^31 bytes, or fewer bytes than it holds.
      {"embedded length beyond the document", "7a6f726201" "0d000000" "037800" "0000008000" "00",
       "bson: embedded document length 2147483648 at byte 7 does not fit the 5 bytes left"},
      {"embedded length below its content", "7a6f726201" "10000000" "037800" "05000000" "0a6100" "00" "00",
       "bson: embedded document at byte 7 does not end with a 0x00 byte at its length 5"},
      {"embedded length under the minimum", "7a6f726201" "0d000000" "047800" "0400000000" "00",
       "bson: embedded document length 4 at byte 7 does not fit the 5 bytes left"},
  };
  for (const auto& c : cases) {
    auto decoded = UnmarshalBinaryEncryptionResult(fromHex(c.hex));
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().text(), c.error) << c.name;
  }
}

TEST(EncryptionResultTest, DeeplyNestedDocumentsAreRefused) {
  // 200 nested documents under key "a": each level is 0x03 'a' 0x00 <int32 length> ... 0x00.
  Bytes inner{5, 0, 0, 0, 0};
  for (int level = 0; level < 200; ++level) {
    Bytes outer;
    std::uint32_t length = static_cast<std::uint32_t>(inner.size() + 4 + 3 + 1);
    for (int i = 0; i < 4; ++i) outer.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    outer.insert(outer.end(), {0x03, 'a', 0x00});
    outer.insert(outer.end(), inner.begin(), inner.end());
    outer.push_back(0);
    inner = std::move(outer);
  }
  Bytes data{'z', 'o', 'r', 'b', 1};
  data.insert(data.end(), inner.begin(), inner.end());
  auto decoded = UnmarshalBinaryEncryptionResult(data);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().text(), "bson: documents nested deeper than 16 levels");
}

// Any input gives a clean error of the reader or a value that survives its own encoding:
// marshalling it and reading that back gives the same value and the same bytes again.
void expectCleanErrorOrStableValue(std::span<const std::uint8_t> data) {
  auto decoded = UnmarshalBinaryEncryptionResult(data);
  if (!decoded) {
    const std::string& text = decoded.error().text();
    EXPECT_TRUE(text.starts_with("bson: ") || text == "data is too short" ||
                text == "library name and version prefixes do not match")
        << text;
    return;
  }
  Bytes wire = decoded->MarshalBinary();
  auto again = UnmarshalBinaryEncryptionResult(wire);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(*again, *decoded);
  EXPECT_EQ(again->MarshalBinary(), wire);
}

TEST(EncryptionResultTest, TruncatedMutatedAndRandomInputGivesACleanResult) {
  Bytes wire = sample().MarshalBinary();
  for (std::size_t cut = 0; cut < wire.size(); ++cut) {
    EXPECT_FALSE(UnmarshalBinaryEncryptionResult(std::span(wire).first(cut)).has_value()) << cut;
  }
  for (int round = 0; round < 2000; ++round) {
    Bytes noise = crypto::randomBytes(3).value();
    Bytes mutated = wire;
    mutated[(noise[0] << 8 | noise[1]) % mutated.size()] = noise[2];
    SCOPED_TRACE(crypto::hexEncode(mutated));
    expectCleanErrorOrStableValue(mutated);

    Bytes data = crypto::randomBytes(static_cast<std::size_t>(round % 97)).value();
    if (data.size() >= 5) std::copy_n("zorb\x01", 5, data.begin());
    SCOPED_TRACE(crypto::hexEncode(data));
    expectCleanErrorOrStableValue(data);
  }
}

}  // namespace
}  // namespace zrk::zorb
