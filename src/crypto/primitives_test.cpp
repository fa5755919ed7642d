// The primitives against published test vectors (RFC 8032, RFC 7748, RFC 4231, RFC 4648,
// the GCM test case 16 of McGrew and Viega) and values computed by the openssl command.
#include <string>

#include <gtest/gtest.h>

#include "crypto/aes_gcm.h"
#include "crypto/blake2b.h"
#include "crypto/codec.h"
#include "crypto/ed25519.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/sha.h"
#include "crypto/x448.h"

namespace zrk::crypto {
namespace {

// Meant for literals known to be valid hex, because the decode result is unwrapped without a
// check.
Bytes hex(std::string_view text) { return hexDecode(text).value(); }
// The bytes carry no terminating NUL: a C string passed as string_view ends before it, so "abc"
// gives three bytes.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Takes std::array digests as well as Bytes, since it needs nothing but data() and size().
// Comparing hex strings makes a failed expectation print readable digests.
template <typename T>
std::string hexOf(const T& bytes) {
  return hexEncode(ByteView(bytes.data(), bytes.size()));
}

// Ed25519 signing is deterministic: the nonce is derived from the key and the message. That is why
// the signature can be compared byte for byte with the published one, which a scheme with random
// nonces would not allow.
TEST(Ed25519Test, SignsAndVerifiesThePublishedVectors) {
  // All four fields are hex, including the message: "72" stands for the single byte 0x72, not for
  // two characters.
  struct Case {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    auto pair = ed25519KeyPairFromSeed(hex(c.seed));
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // without a value.
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(hexOf(pair->publicKey), c.publicKey);
    auto signature = ed25519Sign(*pair, hex(c.message));
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(hexOf(*signature), c.signature);
    EXPECT_TRUE(ed25519Verify(pair->publicKey, hex(c.message), *signature));
  }
}

// Starts from one valid signature and spoils a single input per check, so a failure points at the
// input that verification ignored.
TEST(Ed25519Test, RejectsChangedInputsAndMalformedKeys) {
  auto pair = ed25519KeyPairFromSeed(Bytes(32, 9)).value();
  Bytes message = text("seed record");
  // Copies the signature into Bytes so that it can be changed and shortened below. The lambda
  // holds it in a named variable, so begin() and end() refer to the same object.
  Bytes signature = [&] { auto s = ed25519Sign(pair, message).value(); return Bytes(s.begin(), s.end()); }();
  Bytes otherMessage = message;
  otherMessage[0] ^= 1;
  Bytes otherSignature = signature;
  // Byte 63 is the last of the 64 signature bytes, in the half that holds the scalar S.
  otherSignature[63] ^= 0x10;
  auto otherKey = ed25519KeyPairFromSeed(Bytes(32, 8)).value();
  EXPECT_FALSE(ed25519Verify(pair.publicKey, otherMessage, signature));
  EXPECT_FALSE(ed25519Verify(pair.publicKey, message, otherSignature));
  EXPECT_FALSE(ed25519Verify(otherKey.publicKey, message, signature));
  // A key of 31 bytes or a signature of 63 must come back as a plain rejection; verification has
  // no separate error for bad lengths.
  EXPECT_FALSE(ed25519Verify(ByteView(pair.publicKey).first(31), message, signature));
  EXPECT_FALSE(ed25519Verify(pair.publicKey, message, ByteView(signature).first(63)));
  auto bad = ed25519KeyPairFromSeed(Bytes(31, 1));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "ed25519: bad seed length: 31");
}

// One shared input pins four algorithms. SHA-512 and BLAKE2b-512 both give 64 bytes, 128 hex
// digits, so their lengths alone would not reveal a mix-up.
TEST(HashTest, DigestsOfAbc) {
  Bytes abc = text("abc");
  EXPECT_EQ(hexOf(sha1(abc).value()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hexOf(sha256(abc).value()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexOf(sha512(abc).value()),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hexOf(blake2b512(abc).value()),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(HashTest, StreamingEqualsOneShotAndFinishesOnce) {
  // Steps of 77 do not divide BLAKE2b's 128-byte block, so updates straddle block boundaries. 1000
  // bytes make twelve full pieces (924 bytes) and a last one of 76, which is what the min() cuts
  // to size.
  Bytes data = randomBytes(1000).value();
  Blake2b512 stream;
  for (std::size_t i = 0; i < data.size(); i += 77) stream.update(ByteView(data).subspan(i, std::min<std::size_t>(77, data.size() - i)));
  EXPECT_EQ(stream.final().value(), blake2b512(data).value());
  // final() ends the stream: a second call must report an error instead of another digest.
  EXPECT_FALSE(stream.final().has_value());
}

// The key has four bytes, far less than the hash's block size, so this covers the path where HMAC
// pads a short key with zeros.
TEST(HmacTest, Rfc4231TestCase2) {
  Bytes key = text("Jefe");
  Bytes data = text("what do ya want for nothing?");
  EXPECT_EQ(hexOf(hmacSha256(key, data).value()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hexOf(hmacSha512(key, data).value()),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

// Output of `openssl kdf -keylen 42 -kdfopt digest:SHA512 ... HKDF` for the inputs of
// RFC 5869's first case.
TEST(HkdfTest, MatchesTheOpensslCommand) {
  // The salt comes first and the input keying material second. Both are byte strings, so swapping
  // them would compile and merely give a different key.
  auto prk = hkdfSha512Extract(hex("000102030405060708090a0b0c"), hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"));
  ASSERT_TRUE(prk.has_value());
  auto okm = hkdfSha512Expand(*prk, hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(okm.has_value());
  EXPECT_EQ(hexOf(*okm), "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb");
  // HKDF numbers its output blocks with one byte, so SHA-512 can expand to at most 255 * 64 =
  // 16320 bytes. 16321 must fail, and the next line checks that the limit itself still works.
  EXPECT_FALSE(hkdfSha512Expand(*prk, {}, 255 * 64 + 1).has_value());
  EXPECT_EQ(hkdfSha512Expand(*prk, {}, 255 * 64).value().size(), 255u * 64);
}

// Checks the derived public keys first, then that both sides reach the same secret from their own
// private key and the other's public key.
TEST(X448Test, Rfc7748KeyAgreement) {
  auto alice = x448KeyPairFromPrivate(hex(
      "9a8f4925d1519f5775cf46b04b5800d4ee9ee8bae8bc5565d498c28dd9c9baf574a9419744897391006382a6f127ab1d9ac2d8c0a598726b"));
  auto bob = x448KeyPairFromPrivate(hex(
      "1c306a7ac2a0e2e0990b294470cba339e6453772b075811d8fad0d1d6927c120bb5ee8972b0d3e21374c9c921b09d1b0366f10b65173992d"));
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(hexOf(alice->publicKey),
            "9b08f7cc31b7e3e67d22d5aea121074a273bd2b83de09c63faa73d2c22c5d9bbc836647241d953d40c5b12da88120d53177f80e532c41fa0");
  EXPECT_EQ(hexOf(bob->publicKey),
            "3eb7a829b0cd20f5bcfc0b599b6feccf6da4627107bdb0d4f345b43027d8b972fc3e34fb4232a13ca706dcb57aec3dae07bdc1c67bf33609");
  const char* shared =
      "07fff4181ac6cc95ec1c16a94a0f74d12da232ce40a77552281d282bb60c0b56fd2464c335543936521c24403085d59a449a5037514a879d";
  EXPECT_EQ(hexOf(x448SharedSecret(alice->privateKey, bob->publicKey).value()), shared);
  EXPECT_EQ(hexOf(x448SharedSecret(bob->privateKey, alice->publicKey).value()), shared);
}

TEST(X448Test, RefusesLowOrderPointsAndBadLengths) {
  // A fresh valid private key is enough here: these peer points give the zero result whatever the
  // scalar is.
  auto pair = x448GenerateKeyPair().value();
  Bytes zeroPoint(56, 0);
  Bytes onePoint(56, 0);
  // X448 coordinates are little-endian, so setting byte 0 gives the coordinate 1.
  onePoint[0] = 1;
  for (const Bytes& point : {zeroPoint, onePoint}) {
    auto secret = x448SharedSecret(pair.privateKey, point);
    ASSERT_FALSE(secret.has_value());
    // x448SharedSecret tags its derivation failure and its own zero check alike, so the test holds
    // whichever of the two catches the point.
    EXPECT_TRUE(base::is(secret.error(), base::Kind::InvalidInput));
  }
  // The private key's length is checked before the peer's, and the message names the offending
  // argument with its size.
  EXPECT_EQ(x448SharedSecret(Bytes(55), pair.publicKey).error().text(), "x448: bad private key length: 55");
  EXPECT_EQ(x448SharedSecret(pair.privateKey, Bytes(57)).error().text(), "x448: bad public key length: 57");
}

// Sealing appends the tag to the ciphertext: the first expected literal is the 60 bytes of
// ciphertext, the second the 16-byte tag, 76 bytes together.
TEST(AesGcmTest, GcmTestCase16AndTampering) {
  Bytes key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes nonce = hex("cafebabefacedbaddecaf888");
  Bytes plaintext = hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  Bytes aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const char* expected =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
      "76fc6ece0f4e1768cddf8853bb2d551b";
  auto sealed = aes256GcmSeal(key, nonce, plaintext, aad);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(hexOf(*sealed), expected);
  EXPECT_EQ(aes256GcmOpen(key, nonce, *sealed, aad).value(), plaintext);
  // Position 0 lies in the ciphertext and the last position in the tag. Both changes must give the
  // same error, which does not tell the caller which part was wrong.
  for (std::size_t position : {std::size_t{0}, sealed->size() - 1}) {
    Bytes changed = *sealed;
    changed[position] ^= 0x80;
    auto opened = aes256GcmOpen(key, nonce, changed, aad);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), "message authentication failed");
    EXPECT_TRUE(base::is(opened.error(), base::Kind::Signature));
  }
  // The additional data is authenticated though it is not part of the sealed bytes, so opening
  // without it has to fail.
  EXPECT_FALSE(aes256GcmOpen(key, nonce, *sealed, Bytes{}).has_value());
  // 15 bytes cannot even hold the 16-byte tag, so there is nothing to decrypt.
  EXPECT_FALSE(aes256GcmOpen(key, nonce, Bytes(15), aad).has_value());
  // 16 bytes would be a valid AES-128 key, but this function accepts AES-256 keys alone.
  EXPECT_EQ(aes256GcmSeal(Bytes(16), nonce, plaintext, aad).error().text(), "aes-gcm: bad key length: 16");
  // The empty plaintext still carries a tag.
  auto empty = aes256GcmSeal(key, nonce, {}, aad).value();
  EXPECT_EQ(empty.size(), kGcmTagSize);
  EXPECT_TRUE(aes256GcmOpen(key, nonce, empty, aad).value().empty());
}

// Lengths 0 to 6 cover the possible paddings. Base64 turns 3 bytes into 4 characters, base32 turns
// 5 bytes into 8. "fo" has 16 bits: three base64 characters plus one "=", or four base32
// characters plus four "=".
TEST(CodecTest, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* base32;
    const char* base64;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "MY======", "Zg=="},
      {"fo", "MZXQ====", "Zm8="},
      {"foo", "MZXW6===", "Zm9v"},
      {"foob", "MZXW6YQ=", "Zm9vYg=="},
      {"fooba", "MZXW6YTB", "Zm9vYmE="},
      {"foobar", "MZXW6YTBOI======", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    Bytes plain = text(c.plain);
    EXPECT_EQ(base32Encode(plain), c.base32);
    EXPECT_EQ(base64Encode(plain), c.base64);
    EXPECT_EQ(base32Decode(c.base32).value(), plain) << c.base32;
    EXPECT_EQ(base64Decode(c.base64).value(), plain) << c.base64;
    EXPECT_EQ(hexDecode(hexEncode(plain)).value(), plain);
  }
  // Encoding writes lower-case digits, while decoding accepts both cases, as the mixed "00ABff"
  // shows.
  EXPECT_EQ(hexEncode(Bytes{0x00, 0xAB, 0xff}), "00abff");
  EXPECT_EQ(hexDecode("00ABff").value(), (Bytes{0x00, 0xAB, 0xff}));
}

TEST(CodecTest, DecodingRejectsBadInput) {
  // The same input goes to both decoders, so a row holds the two messages expected for it. The
  // byte offsets in them are part of the contract.
  struct Case {
    const char* input;
    std::string base64Error;
    std::string base32Error;
  };
  // Padding and leftover bits are strict. In "Zh==" the "h" is value 33, binary 100001, whose low
  // four bits fit in no byte, so offset 1 is reported. "my======" is reported at 4, where data
  // follows a finished padding. In "MZXW6YT=" the "T" at offset 6 leaves nonzero bits in both
  // alphabets. The base32 inputs whose length is no multiple of eight are reported at 0.
  const Case cases[] = {
      {"Zm9", "illegal base64 data at input byte 0", "illegal base32 data at input byte 0"},
      {"Zm9v\n", "illegal base64 data at input byte 4", "illegal base32 data at input byte 0"},
      {"Zm=v", "illegal base64 data at input byte 2", "illegal base32 data at input byte 0"},
      {"Z===", "illegal base64 data at input byte 1", "illegal base32 data at input byte 0"},
      {"Zh==", "illegal base64 data at input byte 1", "illegal base32 data at input byte 0"},  // bits left over
      {"my======", "illegal base64 data at input byte 4", "illegal base32 data at input byte 0"},
      {"MY=====", "illegal base64 data at input byte 4", "illegal base32 data at input byte 0"},
      {"MZXW6YT=", "illegal base64 data at input byte 6", "illegal base32 data at input byte 6"},
  };
  for (const auto& c : cases) {
    auto b64 = base64Decode(c.input);
    auto b32 = base32Decode(c.input);
    ASSERT_FALSE(b64.has_value()) << c.input;
    ASSERT_FALSE(b32.has_value()) << c.input;
    EXPECT_EQ(b64.error().text(), c.base64Error) << c.input;
    EXPECT_EQ(b32.error().text(), c.base32Error) << c.input;
  }
  // "abc" consists of valid digits, so the odd length is the sole reason to refuse it.
  EXPECT_EQ(hexDecode("abc").error().text(), "encoding/hex: odd length hex string");
  EXPECT_EQ(hexDecode("zz").error().text(), "encoding/hex: invalid byte: U+007A 'z'");
}

// Two independent 64-byte buffers agree with probability 2^-512, so equality means the source
// repeats itself.
TEST(RandomTest, FillsDistinctBuffers) {
  auto a = randomBytes(64).value();
  auto b = randomBytes(64).value();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zrk::crypto
