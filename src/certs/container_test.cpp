/*
 * Pins the container codec down to the byte. Small helpers assemble BSON documents by hand, so the
 * expected bytes do not come from the code being tested. The tests compare these with
 * MarshalBinary, then feed good and damaged documents to the two Unmarshal functions and check the
 * value or the error text. Each layer is decoded separately, so an inner document is tested
 * without an outer one around it. The last two tests cover the text form of the activation key,
 * which is masked and unmasked by a matching pair of functions.
 */
#include "certs/container.h"

#include <gtest/gtest.h>

#include "certs/activation_key.h"
#include "certs/vrix_reader.h"
#include "crypto/random.h"

namespace zrk::certs {
namespace {

using Bytes = crypto::Bytes;

// A BSON document from raw element bytes: length, elements, end byte.
Bytes document(const Bytes& elements) {
  // Four bytes are reserved for the length, which is known only after the elements and the end
  // byte are in place.
  Bytes out(4);
  out.insert(out.end(), elements.begin(), elements.end());
  out.push_back(0x00);
  auto size = static_cast<std::uint32_t>(out.size());
  // The length is little-endian and counts itself and the end byte. A lone int32 "version" element
  // takes 1 + 8 + 4 = 13 bytes, so its document starts with 18, 0, 0, 0.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  return out;
}

// The value is copied unchecked after the type byte and the zero-terminated key, so a test can
// pair a type with any payload. For a well-formed element the caller must supply the exact
// encoding of that type.
Bytes element(std::uint8_t type, std::string_view key, const Bytes& value) {
  Bytes out{type};
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(0x00);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Only the lowest length byte is filled in, so the payload must stay below 256 bytes.
Bytes binary(const Bytes& bytes, std::uint8_t subtype = 0x00) {
  Bytes out{static_cast<std::uint8_t>(bytes.size()), 0, 0, 0, subtype};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A round trip alone would miss a mistake shared by encoder and decoder, so the bytes are first
// compared with hand-built documents. Key order counts here, because the comparison is bytewise.
TEST(ContainerFormatTest, LayersEncodeAsFlatBsonDocumentsWithBinaryAndInt64) {
  ZRKCertificate outer{{0xAA, 0xBB}, {0x01}};
  EXPECT_EQ(outer.MarshalBinary(),
            document(element(0x05, "signature", binary({0xAA, 0xBB})) + element(0x05, "vrixdata", binary({0x01}))));

  ZRKCertificateData inner{{0x7A}, 1};
  EXPECT_EQ(inner.MarshalBinary(), document(element(0x05, "encryptionresult", binary({0x7A})) +
                                            element(0x12, "version", {1, 0, 0, 0, 0, 0, 0, 0})));

  EXPECT_EQ(UnmarshalZRKCertificate(outer.MarshalBinary()).value(), outer);
  EXPECT_EQ(UnmarshalZRKCertificateData(inner.MarshalBinary()).value(), inner);
  // The vRIX functions have to read the same bytes into equal structs.
  EXPECT_EQ(vrix::UnmarshalVRIX(outer.MarshalBinary()).value(), outer);
  EXPECT_EQ(vrix::UnmarshalVRIXData(inner.MarshalBinary()).value(), inner);
}

TEST(ContainerFormatTest, VersionIsReadFromInt32AndInt64AndUnknownKeysAreIgnored) {
  struct Case {
    const char* what;
    Bytes doc;
    std::uint32_t version;
  };
  // Type 0x10 is int32, 0x12 int64, 0x0A null and 0x02 a string whose length counts its final
  // zero, hence 2 for "x". The third row is the largest accepted version, which fits only the
  // int64 form.
  const Case cases[] = {
      {"int32", document(element(0x10, "version", {2, 0, 0, 0})), 2},
      {"int64", document(element(0x12, "version", {1, 0, 0, 0, 0, 0, 0, 0})), 1},
      {"largest uint32", document(element(0x12, "version", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})), 0xFFFFFFFFu},
      {"null", document(element(0x0A, "version", {})), 0},
      {"missing", document(element(0x05, "encryptionresult", binary({1}))), 0},
      {"unknown key first", document(element(0x02, "extra", {2, 0, 0, 0, 'x', 0}) + element(0x10, "version", {1, 0, 0, 0})), 1},
  };
  for (const auto& c : cases) {
    auto inner = UnmarshalZRKCertificateData(c.doc);
    ASSERT_TRUE(inner.has_value()) << c.what << ": " << inner.error().text();
    EXPECT_EQ(inner->Version, c.version) << c.what;
  }
}

TEST(ContainerFormatTest, HostileDocumentsAreErrors) {
  // The length is 4 + (1 + 10 + 4 + 1 + 64) + (1 + 9 + 4 + 1 + 300) + 1 = 400, the number in the
  // messages below.
  Bytes good = ZRKCertificate{Bytes(64, 0x11), Bytes(300, 0x22)}.MarshalBinary();
  Bytes oversized = good;
  // The length bytes 0x90, 0x01, 0, 0 become 0x90, 0x01, 0x7F, 0, which reads as 8323472.
  oversized[2] = 0x7F;  // declares far more bytes than there are
  Bytes innerTooLong = good;
  // The sum walks over the document length, the whole signature element, then the type and key of
  // "vrixdata". It lands on the low length byte: 300 is 0x012C, and 0x01FF declares 511 bytes in a
  // document of 400.
  innerTooLong[4 + 1 + 10 + 4 + 1 + 64 + 1 + 9] = 0xFF;  // length of "vrixdata" beyond the document
  Bytes random = crypto::randomBytes(200).value();
  // The length and the end byte are made to fit, so the framing checks pass and the error has to
  // come from the elements.
  random[0] = 200;
  random[1] = random[2] = random[3] = 0;
  random.back() = 0;

  struct Case {
    const char* what;
    Bytes data;
    std::string error;  // exact text, or a prefix when `prefixOnly`
    bool prefixOnly = false;
  };
  const Case cases[] = {
      {"empty", {}, "bson: document too short: 0 bytes"},
      {"truncated", Bytes(good.begin(), good.begin() + 100), "bson: document length 400 does not match the 100 bytes given"},
      {"oversized", oversized, "bson: document length 8323472 does not match the 400 bytes given"},
      {"element longer than its document", innerTooLong, "bson: ", true},
      {"random bytes with a fitting length", random, "bson: ", true},
      {"no end byte", Bytes{6, 0, 0, 0, 0, 1}, "bson: document does not end with a 0x00 byte"},
      {"signature as int32", document(element(0x10, "signature", {1, 0, 0, 0})),
       "bson: cannot decode number into a byte string for key \"signature\""},
      {"inner document of a user subtype", document(element(0x05, "vrixdata", binary({1}, 0x80))),
       "bson: cannot decode binary subtype 0x80 into a byte string for key \"vrixdata\""},
  };
  for (const auto& c : cases) {
    auto outer = UnmarshalZRKCertificate(c.data);
    ASSERT_FALSE(outer.has_value()) << c.what;
    if (c.prefixOnly) {
      EXPECT_TRUE(outer.error().text().starts_with(c.error)) << c.what << ": " << outer.error().text();
    } else {
      EXPECT_EQ(outer.error().text(), c.error) << c.what;
    }
    EXPECT_TRUE(base::is(outer.error(), base::Kind::InvalidInput)) << c.what;
  }
}

TEST(ContainerFormatTest, VersionsOutsideUnsigned32BitsOrOfOtherTypesAreErrors) {
  struct Case {
    const char* what;
    Bytes doc;
    std::string error;
  };
  // The second row sets only the fifth byte, which is 2^32 and so one more than the largest
  // version. The double is exactly 1.0 and is still refused, since the type decides and not the
  // value. The timestamp type is rejected by the JSON library's parser, so that text names a byte
  // position and no key.
  const Case cases[] = {
      {"negative int32", document(element(0x10, "version", {0xFF, 0xFF, 0xFF, 0xFF})),
       "bson: -1 overflows uint32 for key \"version\""},
      {"int64 beyond uint32", document(element(0x12, "version", {0, 0, 0, 0, 1, 0, 0, 0})),
       "bson: 4294967296 overflows uint32 for key \"version\""},
      {"text", document(element(0x02, "version", {2, 0, 0, 0, '1', 0})),
       "bson: cannot decode string into a uint32 for key \"version\""},
      {"double", document(element(0x01, "version", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F})),
       "bson: cannot decode number into a uint32 for key \"version\""},
      {"timestamp", document(element(0x11, "version", {1, 0, 0, 0, 0, 0, 0, 0})),
       "bson: [json.exception.parse_error.114] parse error at byte 5: Unsupported BSON record type 0x11"},
      {"result as int32", document(element(0x10, "encryptionresult", {1, 0, 0, 0})),
       "bson: cannot decode number into a byte string for key \"encryptionresult\""},
  };
  for (const auto& c : cases) {
    auto inner = UnmarshalZRKCertificateData(c.doc);
    ASSERT_FALSE(inner.has_value()) << c.what;
    EXPECT_EQ(inner.error().text(), c.error) << c.what;
  }
}

TEST(ActivationKeyTest, MaskedKeyUnmasksToTheKey) {
  Bytes key = crypto::randomBytes(56).value();
  Bytes pad = crypto::randomBytes(56).value();
  std::string text = maskPublicKey(key, pad).value();
  EXPECT_EQ(text.size(), kActivationKeyTextSize);
  EXPECT_EQ(unmaskActivationKey(text).value(), key);
  // The pad comes first, the masked key second.
  Bytes zeroPad(56, 0);
  auto plain = maskPublicKey(key, zeroPad).value();
  EXPECT_EQ(unmaskActivationKey(plain).value(), key);
}

TEST(ActivationKeyTest, MalformedActivationKeysAreErrors) {
  EXPECT_EQ(maskPublicKey(Bytes(56), Bytes(55)).error().text(), "Maske hat 55 statt 56 Bytes");
  // Four base64 characters decode to three bytes, so this text passes the decoder and fails at the
  // length check. The next one fails in the decoder, at the padding sign at offset 2 counted from
  // zero.
  EXPECT_EQ(unmaskActivationKey("AAAA").error().text(), "Aktivierungsschlüssel hat 3 statt 112 Bytes");
  EXPECT_EQ(unmaskActivationKey("AA=A").error().text(), "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace zrk::certs
