/*
 * Tests key derivation, the sender and receiver set-ups, and one-message encryption and
 * decryption. Expected values come from JSON vectors under ZRK_TEST_DATA_DIR, compared as hex
 * text, or from key pairs derived from seeds of one repeated byte. The fixture loads the
 * authenticated-mode vector anew for each of its tests. A context counts its messages, so a test
 * that walks the vector's encryptions uses one context and keeps the order of the file.
 */
#include "zorb/hpke.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/codec.h"
#include "zorb/encryption_result.h"

namespace zrk::zorb {
namespace {

// A file that cannot be opened leaves the text empty, and parse throws on empty text, so the test
// fails instead of running without data.
nlohmann::json loadVectors(const std::string& name) {
  std::ifstream in(std::string(ZRK_TEST_DATA_DIR) + "/" + name);
  std::stringstream content;
  content << in.rdbuf();
  return nlohmann::json::parse(content.str());
}

// Uses EXPECT because ASSERT needs a function returning void. Bad hex marks the test as failed but
// lets it go on with empty bytes.
Bytes hex(const nlohmann::json& value) {
  auto decoded = crypto::hexDecode(value.get<std::string>());
  EXPECT_TRUE(decoded.has_value());
  return decoded.value_or(Bytes{});
}

TEST(DeriveKeyPairTest, GivesThePublishedKeysOfEverySeed) {
  auto vectors = loadVectors("x448-derive.json");
  // With an empty array the loop would pass without checking a key.
  ASSERT_FALSE(vectors.empty());
  for (const auto& vector : vectors) {
    auto pair = DeriveKeyPair(hex(vector["ikm"]));
    ASSERT_TRUE(pair.has_value()) << pair.error().text();
    EXPECT_EQ(crypto::hexEncode(pair->PrivateKey), vector["sk"].get<std::string>());
    EXPECT_EQ(crypto::hexEncode(pair->PublicKey), vector["pk"].get<std::string>());
  }
}

TEST(DeriveKeyPairTest, RefusesSeedsOfAnotherLength) {
  // 55 and 57 are the neighbours of the accepted 56. Size 0 is refused here too, whereas
  // SetupAuthS takes an empty seed as a request for a random one.
  for (std::size_t size : {0, 32, 55, 57, 64}) {
    auto pair = DeriveKeyPair(Bytes(size, 7));
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().text(),
              "provided seed size: " + std::to_string(size) + " does not match the algorithms expected seed size: 56");
  }
}

class AuthVectorsTest : public ::testing::Test {
 protected:
  // The tests pass kDefaultSuite, not the identifiers in the file, so the two must agree. A failed
  // ASSERT here makes gtest skip the test body.
  void SetUp() override {
    auto vectors = loadVectors("x448-auth.json");
    ASSERT_EQ(vectors.size(), 1u);
    v = vectors[0];
    ASSERT_EQ(v["mode"].get<int>(), kModeAuth);
    ASSERT_EQ(v["kem_id"].get<int>(), KEM_X448_HKDF_SHA512);
    ASSERT_EQ(v["kdf_id"].get<int>(), KDF_HKDF_SHA512);
    ASSERT_EQ(v["aead_id"].get<int>(), AEAD_AES256GCM);
  }
  nlohmann::json v;
};

TEST_F(AuthVectorsTest, KeysComeFromTheirSeeds) {
  // The letter is built into the names: "R" reads ikmR and compares with skRm and pkRm.
  for (const char* who : {"R", "S", "E"}) {
    auto pair = DeriveKeyPair(hex(v[std::string("ikm") + who]));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(crypto::hexEncode(pair->PrivateKey), v[std::string("sk") + who + "m"].get<std::string>()) << who;
    EXPECT_EQ(crypto::hexEncode(pair->PublicKey), v[std::string("pk") + who + "m"].get<std::string>()) << who;
  }
}

TEST_F(AuthVectorsTest, ReceiverReproducesTheKeyScheduleAndOpensEveryEncryption) {
  auto context = SetupAuthR(kDefaultSuite, hex(v["enc"]), hex(v["skRm"]), hex(v["info"]), hex(v["pkSm"]));
  ASSERT_TRUE(context.has_value()) << context.error().text();
  // Comparing the key schedule first tells a wrong key or nonce apart from a failure in Open
  // itself.
  EXPECT_EQ(crypto::hexEncode(context->key()), v["key"].get<std::string>());
  EXPECT_EQ(crypto::hexEncode(context->baseNonce()), v["base_nonce"].get<std::string>());
  EXPECT_EQ(crypto::hexEncode(context->exporterSecret()), v["exporter_secret"].get<std::string>());
  const auto& encryptions = v["encryptions"];
  // One context opens these at sequence numbers 0 to 256, and 256 is the first that needs a second
  // byte.
  ASSERT_EQ(encryptions.size(), 257u);
  for (const auto& encryption : encryptions) {
    auto plaintext = context->Open(hex(encryption["aad"]), hex(encryption["ct"]));
    // Stops at the first failure: the sequence number then stays put, so later entries would be
    // tried with the wrong nonce. The number printed is therefore that of the failed entry.
    ASSERT_TRUE(plaintext.has_value()) << "sequence " << context->sequence() << ": " << plaintext.error().text();
    EXPECT_EQ(crypto::hexEncode(*plaintext), encryption["pt"].get<std::string>());
  }
  if (v.contains("exports")) {
    for (const auto& exported : v["exports"]) {
      auto value = context->Export(hex(exported["exporter_context"]), exported["L"].get<std::size_t>());
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(crypto::hexEncode(*value), exported["exported_value"].get<std::string>());
    }
  }
}

TEST_F(AuthVectorsTest, SenderWithThePublishedEphemeralKeySealsThePublishedCiphertexts) {
  // The seed ikmE fixes the ephemeral key pair; an empty seed would give a different enc and
  // different ciphertexts on each run.
  auto setup = SetupAuthS(kDefaultSuite, hex(v["pkRm"]), hex(v["info"]), hex(v["skSm"]), hex(v["ikmE"]));
  ASSERT_TRUE(setup.has_value()) << setup.error().text();
  EXPECT_EQ(crypto::hexEncode(setup->Enc), v["enc"].get<std::string>());
  for (const auto& encryption : v["encryptions"]) {
    auto cipher = setup->context.Seal(hex(encryption["aad"]), hex(encryption["pt"]));
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(crypto::hexEncode(*cipher), encryption["ct"].get<std::string>());
  }
}

TEST_F(AuthVectorsTest, DecryptOpensTheFirstEncryption) {
  HPKEScheme scheme{kDefaultSuite, hex(v["skRm"])};
  const auto& first = v["encryptions"][0];
  // Decrypt opens at sequence number 0, so only the first encryption of the vector fits.
  auto plaintext = scheme.Decrypt(hex(first["ct"]), hex(first["aad"]), hex(v["info"]), hex(v["enc"]), hex(v["pkSm"]),
                                  Bytes{});
  ASSERT_TRUE(plaintext.has_value()) << plaintext.error().text();
  EXPECT_EQ(crypto::hexEncode(*plaintext), first["pt"].get<std::string>());
}

// Every input of the authenticated open takes part: one changed byte in any of them fails.
TEST_F(AuthVectorsTest, DecryptFailsWhenAnyInputChanges) {
  HPKEScheme scheme{kDefaultSuite, hex(v["skRm"])};
  const auto& first = v["encryptions"][0];
  struct Inputs {
    Bytes cipher, aad, info, enc, sender;
  };
  const Inputs good{hex(first["ct"]), hex(first["aad"]), hex(v["info"]), hex(v["enc"]), hex(v["pkSm"])};
  struct Case {
    const char* name;
    Bytes Inputs::* field;
    std::size_t position;
  };
  // The vector's fields must reach these positions: "aad" at 3 needs at least four bytes. The last
  // cipher byte belongs to the GCM tag.
  const Case cases[] = {
      {"cipher first byte", &Inputs::cipher, 0},
      {"cipher tag", &Inputs::cipher, good.cipher.size() - 1},
      {"aad", &Inputs::aad, 3},
      {"info", &Inputs::info, 0},
      {"encapsulated key", &Inputs::enc, 10},
      {"sender key", &Inputs::sender, 20},
  };
  for (const auto& c : cases) {
    Inputs changed = good;
    (changed.*c.field)[c.position] ^= 0x01;
    auto plaintext = scheme.Decrypt(changed.cipher, changed.aad, changed.info, changed.enc, changed.sender, Bytes{});
    // Expects no particular text, since a changed byte may be noticed during set-up or only in
    // Open.
    EXPECT_FALSE(plaintext.has_value()) << c.name;
  }
  Inputs shorter = good;
  // 56 minus 1 leaves 55 bytes, which are refused by size, hence the exact text below.
  shorter.sender.pop_back();
  auto result = scheme.Decrypt(shorter.cipher, shorter.aad, shorter.info, shorter.enc, shorter.sender, Bytes{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "kem: invalid public key size 55");
}

TEST(HPKESchemeTest, RefusesSuitesOutsideTheAcceptedIdentifiers) {
  auto receiver = DeriveKeyPair(Bytes(56, 1));
  auto sender = DeriveKeyPair(Bytes(56, 2));
  ASSERT_TRUE(receiver && sender);
  struct Case {
    Suite suite;
    std::string error;
  };
  // Covers a KEM number that is unknown, a KEM that is known but not implemented, and a KDF or
  // AEAD number outside the accepted ones.
  const Case cases[] = {
      {{0x0099, KDF_HKDF_SHA512, AEAD_AES256GCM}, "hpke: unknown KEM 0x0099"},
      {{KEM_X25519_HKDF_SHA256, KDF_HKDF_SHA512, AEAD_AES256GCM}, "hpke: KEM 0x0020 is not supported"},
      {{KEM_X448_HKDF_SHA512, 0x0004, AEAD_AES256GCM}, "hpke: invalid suite KDF 0x0004 AEAD 0x0002"},
      {{KEM_X448_HKDF_SHA512, KDF_HKDF_SHA512, 0x0000}, "hpke: invalid suite KDF 0x0003 AEAD 0x0000"},
  };
  for (const auto& c : cases) {
    HPKEScheme scheme{c.suite, receiver->PrivateKey};
    // Both keys are well formed, while cipher and encapsulated key are filler; the exact text
    // shows that the suite was refused, not the data.
    auto result = scheme.Decrypt(Bytes(32), {}, {}, Bytes(56, 3), sender->PublicKey, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
  }
}

TEST(HPKESchemeTest, SealedResultsOpenOnlyForTheRightKeys) {
  auto receiver = DeriveKeyPair(Bytes(56, 1));
  auto sender = DeriveKeyPair(Bytes(56, 2));
  auto stranger = DeriveKeyPair(Bytes(56, 3));
  ASSERT_TRUE(receiver && sender && stranger);
  const Bytes plaintext{'c', 'e', 'r', 't'};
  auto sealed = EncryptAuth(kDefaultSuite, receiver->PublicKey, sender->PrivateKey, plaintext, Bytes{'a'}, Bytes{'i'});
  ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
  EXPECT_EQ(sealed->SenderPK, sender->PublicKey);
  EXPECT_EQ(sealed->ReceiverPK, receiver->PublicKey);

  // Goes through the binary form, so the fields given to Decrypt have survived marshalling.
  auto wire = UnmarshalBinaryEncryptionResult(sealed->MarshalBinary());
  ASSERT_TRUE(wire.has_value());
  auto open = [&](const KeyPair& receiverKey, const Bytes& senderPK) {
    HPKEScheme scheme{kDefaultSuite, receiverKey.PrivateKey};
    return scheme.Decrypt(wire->Cipher, wire->AAD, wire->Info, wire->EncapsulatedKey, senderPK, wire->ReceiverPK);
  };
  auto opened = open(*receiver, sender->PublicKey);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, plaintext);
  // The stranger's key is well formed, so set-up succeeds with a different shared secret and the
  // mismatch shows only in Open.
  auto otherReceiver = open(*stranger, sender->PublicKey);
  ASSERT_FALSE(otherReceiver.has_value());
  EXPECT_EQ(otherReceiver.error().text(), "message authentication failed");
  EXPECT_FALSE(open(*receiver, stranger->PublicKey).has_value());
}

}  // namespace
}  // namespace zrk::zorb
