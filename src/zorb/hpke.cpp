// RFC 9180 on the crypto layer's primitives: DHKEM(X448, HKDF-SHA512), the key schedule of
// the authenticated mode (no pre-shared key), AES-256-GCM contexts.
#include "zorb/hpke.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "crypto/aes_gcm.h"
#include "crypto/bytes.h"
#include "crypto/hkdf.h"
#include "crypto/random.h"
#include "crypto/x448.h"

namespace zrk::zorb {

namespace {

constexpr std::size_t kSharedSecretSize = 64;  // Nsecret of the KEM
constexpr std::size_t kKeySize = 32;           // Nk of AES-256-GCM
constexpr std::size_t kNonceSize = 12;         // Nn
constexpr std::size_t kHashSize = 64;          // Nh of HKDF-SHA512

// Goes into every labelled extract and expand below, so changing it changes all derived keys and
// breaks agreement with other HPKE implementations.
constexpr std::string_view kVersionLabel = "HPKE-v1";

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
// High byte first, as HPKE encodes its integers: 64 becomes 00 40.
void appendU16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Five bytes that tie derivations inside the KEM to this KEM alone. The key schedule uses the
// longer hpkeSuiteId instead, and the two must not be swapped.
Bytes kemSuiteId() {
  Bytes id;
  append(id, std::string_view("KEM"));
  appendU16(id, KEM_X448_HKDF_SHA512);
  return id;
}

// Ten bytes: four letters and three 16-bit identifiers. Both sides need the same suite to derive
// the same keys.
Bytes hpkeSuiteId(const Suite& suite) {
  Bytes id;
  append(id, std::string_view("HPKE"));
  appendU16(id, suite.KEM);
  appendU16(id, suite.KDF);
  appendU16(id, suite.AEAD);
  return id;
}

// Erases its bytes when leaving scope; for intermediate secrets.
struct Secret {
  Bytes bytes;
  ~Secret() { crypto::wipe(bytes); }
};

// HKDF extract over version label, suite id, label and key material, joined in that order. The
// joined copy is wiped on return, but the result is a plain buffer, so a caller holding a secret
// moves it into a Secret.
base::Result<Bytes> labeledExtract(ByteView suiteId, ByteView salt, std::string_view label, ByteView ikm) {
  Secret input;
  append(input.bytes, kVersionLabel);
  append(input.bytes, suiteId);
  append(input.bytes, label);
  append(input.bytes, ikm);
  auto prk = crypto::hkdfSha512Extract(salt, input.bytes);
  if (!prk) return base::fail(prk.error());
  Bytes out(prk->begin(), prk->end());
  crypto::wipe(*prk);
  return out;
}

// HKDF expand whose info begins with the output length. Asking for another length therefore gives
// unrelated bytes, not a longer or shorter piece of the same output.
base::Result<Bytes> labeledExpand(ByteView suiteId, ByteView prk, std::string_view label, ByteView info,
                                  std::size_t length) {
  // The length is written as two bytes; without this check 65600 would be encoded as 64.
  if (length > 0xFFFF) return base::fail(base::Error("hpke: expand length too large", {base::Kind::InvalidInput}));
  Bytes labeledInfo;
  appendU16(labeledInfo, static_cast<std::uint16_t>(length));
  append(labeledInfo, kVersionLabel);
  append(labeledInfo, suiteId);
  append(labeledInfo, label);
  append(labeledInfo, info);
  return crypto::hkdfSha512Expand(prk, labeledInfo, length);
}

// Lets exactly one combination through. The separate errors tell a known but unsupported algorithm
// from an identifier that is not recognised.
base::Result<void> checkSuite(const Suite& suite) {
  switch (suite.KEM) {
    case KEM_X448_HKDF_SHA512: break;
    case KEM_P256_HKDF_SHA256:
    case KEM_P384_HKDF_SHA384:
    case KEM_P521_HKDF_SHA512:
    case KEM_X25519_HKDF_SHA256:
    case KEM_X25519_KYBER768:
    case KEM_XWING:
      return base::fail(base::Error(fmt::format("hpke: KEM 0x{:04X} is not supported", suite.KEM), {base::Kind::InvalidInput}));
    default:
      return base::fail(base::Error(fmt::format("hpke: unknown KEM 0x{:04X}", suite.KEM), {base::Kind::InvalidInput}));
  }
  // Identifiers outside the known ranges are called invalid here; those inside but not implemented
  // fall to the next check.
  if (suite.KDF < KDF_HKDF_SHA256 || suite.KDF > KDF_HKDF_SHA512 || suite.AEAD < AEAD_AES128GCM ||
      suite.AEAD > AEAD_CHACHA20POLY1305) {
    return base::fail(base::Error(fmt::format("hpke: invalid suite KDF 0x{:04X} AEAD 0x{:04X}", suite.KDF, suite.AEAD),
                                  {base::Kind::InvalidInput}));
  }
  if (suite.KDF != KDF_HKDF_SHA512 || suite.AEAD != AEAD_AES256GCM) {
    return base::fail(base::Error(fmt::format("hpke: suite KDF 0x{:04X} AEAD 0x{:04X} is not supported", suite.KDF,
                                              suite.AEAD), {base::Kind::InvalidInput}));
  }
  return {};
}

// Looks at the length only, not at the key's value.
base::Result<void> checkPrivateKey(ByteView key) {
  if (key.size() != kX448PrivateKeySize) {
    return base::fail(base::Error(fmt::format("kem: invalid private key size {}", key.size()), {base::Kind::InvalidInput}));
  }
  return {};
}

base::Result<void> checkPublicKey(ByteView key) {
  if (key.size() != kX448PublicKeySize) {
    return base::fail(base::Error(fmt::format("kem: invalid public key size {}", key.size()), {base::Kind::InvalidInput}));
  }
  return {};
}

// Callers derive the public key from the private one with this, so the key bound into the KEM
// context always belongs to the private key in use.
base::Result<Bytes> publicKeyOf(ByteView privateKey) {
  auto pair = crypto::x448KeyPairFromPrivate(privateKey);
  if (!pair) return base::fail(pair.error());
  return Bytes(pair->publicKey.begin(), pair->publicKey.end());
}

// ExtractAndExpand of the DHKEM: the 64-byte shared secret of dh and kem_context.
base::Result<Bytes> extractAndExpand(ByteView dh, ByteView kemContext) {
  Bytes suiteId = kemSuiteId();
  auto eaePrk = labeledExtract(suiteId, {}, "eae_prk", dh);
  if (!eaePrk) return eaePrk;
  Secret prk{std::move(*eaePrk)};
  return labeledExpand(suiteId, prk.bytes, "shared_secret", kemContext, kSharedSecretSize);
}

// DH(a, B) || DH(c, D) of the authenticated KEM.
base::Result<void> appendDh(Bytes& out, ByteView privateKey, ByteView publicKey) {
  auto dh = crypto::x448SharedSecret(privateKey, publicKey);
  if (!dh) return base::fail(base::wrap("kem: key agreement failed", dh.error()));
  append(out, *dh);
  crypto::wipe(*dh);
  return {};
}

// Turns the shared secret into the context's key, base nonce and exporter secret. The three
// expansions share one secret and one context and differ in label and length, so none of the
// outputs reveals another.
base::Result<Context> keySchedule(const Suite& suite, std::uint8_t mode, ByteView sharedSecret, ByteView info) {
  Bytes suiteId = hpkeSuiteId(suite);
  // There is no pre-shared key, but the hash of its empty identifier still has its place in the
  // context.
  auto pskIdHash = labeledExtract(suiteId, {}, "psk_id_hash", {});
  if (!pskIdHash) return base::fail(pskIdHash.error());
  auto infoHash = labeledExtract(suiteId, {}, "info_hash", info);
  if (!infoHash) return base::fail(infoHash.error());
  // One mode byte and two 64-byte hashes, 129 bytes in all. This is how mode and info affect every
  // key derived below.
  Bytes context{mode};
  append(context, *pskIdHash);
  append(context, *infoHash);
  // The shared secret goes in as the salt, and the key material is the empty pre-shared key.
  // Exchanging the two would break interoperability.
  auto secret = labeledExtract(suiteId, sharedSecret, "secret", {});
  if (!secret) return base::fail(secret.error());
  Secret held{std::move(*secret)};
  auto key = labeledExpand(suiteId, held.bytes, "key", context, kKeySize);
  if (!key) return base::fail(key.error());
  auto baseNonce = labeledExpand(suiteId, held.bytes, "base_nonce", context, kNonceSize);
  if (!baseNonce) return base::fail(baseNonce.error());
  auto exporter = labeledExpand(suiteId, held.bytes, "exp", context, kHashSize);
  if (!exporter) return base::fail(exporter.error());
  return Context(suite, std::move(*key), std::move(*baseNonce), std::move(*exporter));
}

}  // namespace

// Also covers early returns, such as DeriveKeyPair failing after the private key has been stored.
KeyPair::~KeyPair() { crypto::wipe(PrivateKey); }
HPKEScheme::~HPKEScheme() { crypto::wipe(PrivateKey); }

// Deterministic: the same seed gives the same pair, so the seed is as secret as the private key.
// The expanded bytes serve as the key directly, with no retry loop, as X448 accepts any string of
// the right length.
base::Result<KeyPair> DeriveKeyPair(ByteView seed) {
  if (seed.size() != kX448SeedSize) {
    return base::fail(base::Error(fmt::format("provided seed size: {} does not match the algorithms expected seed size: {}",
                                              seed.size(), kX448SeedSize), {base::Kind::InvalidInput}));
  }
  Bytes suiteId = kemSuiteId();
  auto dkpPrk = labeledExtract(suiteId, {}, "dkp_prk", seed);
  if (!dkpPrk) return base::fail(dkpPrk.error());
  Secret prk{std::move(*dkpPrk)};
  auto privateKey = labeledExpand(suiteId, prk.bytes, "sk", {}, kX448PrivateKeySize);
  if (!privateKey) return base::fail(privateKey.error());
  KeyPair pair;
  pair.PrivateKey = std::move(*privateKey);
  auto publicKey = publicKeyOf(pair.PrivateKey);
  if (!publicKey) return base::fail(publicKey.error());
  pair.PublicKey = std::move(*publicKey);
  return pair;
}

// The base nonce must have at least 8 bytes, since nonce() combines the message counter with its
// last eight.
Context::Context(const Suite& suite, Bytes key, Bytes baseNonce, Bytes exporterSecret)
    : suite_(suite),
      key_(std::move(key)), baseNonce_(std::move(baseNonce)), exporterSecret_(std::move(exporterSecret)) {}

Context::~Context() {
  crypto::wipe(key_);
  crypto::wipe(exporterSecret_);
}

// Gives the nonce for the current message without advancing the counter; Seal and Open do that
// after success.
base::Result<Bytes> Context::nonce() const {
  // Stopping here keeps the counter from wrapping to 0, which would repeat a nonce under the same
  // key.
  if (sequence_ == UINT64_MAX) return base::fail(base::Error("hpke: message limit reached"));
  Bytes nonce = baseNonce_;
  // XORs the counter, high byte first, into the end of the nonce. For message 258 (0x0102) the
  // last byte is XORed with 02 and the one before it with 01; the first four of the twelve bytes
  // never change.
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(sequence_ >> (8 * i));
  }
  return nonce;
}

base::Result<Bytes> Context::Seal(ByteView aad, ByteView plaintext) {
  auto n = nonce();
  if (!n) return base::fail(n.error());
  auto sealed = crypto::aes256GcmSeal(key_, *n, plaintext, aad);
  // Each successful message uses up one nonce. A failed call returns no ciphertext, so its number
  // can be used again.
  if (sealed) ++sequence_;
  return sealed;
}

// Messages open only in the order they were sealed, because the counter is not sent along. A
// message that fails leaves the counter alone, so the right one can still be opened afterwards.
base::Result<Bytes> Context::Open(ByteView aad, ByteView ciphertext) {
  auto n = nonce();
  if (!n) return base::fail(n.error());
  auto opened = crypto::aes256GcmOpen(key_, *n, ciphertext, aad);
  if (opened) ++sequence_;
  return opened;
}

// Independent of the message counter, so it can be called at any point. Both sides get the same
// bytes for the same exporter context and length.
base::Result<Bytes> Context::Export(ByteView exporterContext, std::size_t length) const {
  // HKDF yields at most 255 hash blocks, here 255 * 64 = 16320 bytes.
  if (length > 255 * kHashSize) return base::fail(base::Error("hpke: export length too large", {base::Kind::InvalidInput}));
  Bytes suiteId = hpkeSuiteId(suite_);
  return labeledExpand(suiteId, exporterSecret_, "sec", exporterContext, length);
}

// Sender's half: makes an ephemeral pair, runs two key agreements with the receiver's key and
// feeds the result through the key schedule. The ephemeral public key is returned because the
// receiver needs it to repeat the derivation.
base::Result<SenderSetup> SetupAuthS(const Suite& suite, ByteView receiverPK, ByteView info, ByteView senderPrivateKey,
                                     ByteView ephemeralSeed) {
  if (auto ok = checkSuite(suite); !ok) return base::fail(ok.error());
  if (auto ok = checkPublicKey(receiverPK); !ok) return base::fail(ok.error());
  if (auto ok = checkPrivateKey(senderPrivateKey); !ok) return base::fail(ok.error());
  Secret seed;
  // An empty seed means a random one. A given seed makes the setup repeatable, so using it again
  // with the same keys and info yields the same key and nonces. A wrong length is refused by
  // DeriveKeyPair.
  if (ephemeralSeed.empty()) {
    auto drawn = crypto::randomBytes(kX448SeedSize);
    if (!drawn) return base::fail(drawn.error());
    seed.bytes = std::move(*drawn);
  } else {
    seed.bytes.assign(ephemeralSeed.begin(), ephemeralSeed.end());
  }
  auto ephemeral = DeriveKeyPair(seed.bytes);
  if (!ephemeral) return base::fail(ephemeral.error());
  auto senderPK = publicKeyOf(senderPrivateKey);
  if (!senderPK) return base::fail(senderPK.error());

  Secret dh;
  // Ephemeral key first, then the sender's own key, which is what authenticates the sender.
  // SetupAuthR has to keep the same order.
  if (auto ok = appendDh(dh.bytes, ephemeral->PrivateKey, receiverPK); !ok) return base::fail(ok.error());
  if (auto ok = appendDh(dh.bytes, senderPrivateKey, receiverPK); !ok) return base::fail(ok.error());
  // Ephemeral, receiver and sender public keys, in that order on both sides.
  Bytes kemContext = ephemeral->PublicKey;
  append(kemContext, receiverPK);
  append(kemContext, *senderPK);
  auto shared = extractAndExpand(dh.bytes, kemContext);
  if (!shared) return base::fail(shared.error());
  Secret sharedSecret{std::move(*shared)};
  auto context = keySchedule(suite, kModeAuth, sharedSecret.bytes, info);
  if (!context) return base::fail(context.error());
  return SenderSetup{ephemeral->PublicKey, std::move(*context)};
}

// Receiver's half: reaches the same shared secret from its private key and the two public keys. If
// senderPK is not the key the sender used, setup still succeeds with different keys and the
// failure only shows in Open.
base::Result<Context> SetupAuthR(const Suite& suite, ByteView enc, ByteView receiverPrivateKey, ByteView info,
                                 ByteView senderPK) {
  if (auto ok = checkSuite(suite); !ok) return base::fail(ok.error());
  if (auto ok = checkPrivateKey(receiverPrivateKey); !ok) return base::fail(ok.error());
  if (auto ok = checkPublicKey(senderPK); !ok) return base::fail(ok.error());
  if (enc.size() != kX448PublicKeySize) {
    return base::fail(base::Error(fmt::format("kem: invalid encapsulated key size {}", enc.size()), {base::Kind::InvalidInput}));
  }
  auto receiverPK = publicKeyOf(receiverPrivateKey);
  if (!receiverPK) return base::fail(receiverPK.error());
  Secret dh;
  // Each agreement mirrors the sender's, as DH(a, B) equals DH(b, A).
  if (auto ok = appendDh(dh.bytes, receiverPrivateKey, enc); !ok) return base::fail(ok.error());
  if (auto ok = appendDh(dh.bytes, receiverPrivateKey, senderPK); !ok) return base::fail(ok.error());
  Bytes kemContext(enc.begin(), enc.end());
  append(kemContext, *receiverPK);
  append(kemContext, senderPK);
  auto shared = extractAndExpand(dh.bytes, kemContext);
  if (!shared) return base::fail(shared.error());
  Secret sharedSecret{std::move(*shared)};
  return keySchedule(suite, kModeAuth, sharedSecret.bytes, info);
}

// The receiver key argument is ignored, because SetupAuthR derives that key from PrivateKey. Each
// call sets up a new context and opens one message with it.
base::Result<Bytes> HPKEScheme::Decrypt(ByteView cipher, ByteView aad, ByteView info, ByteView encapsulatedKey,
                                        ByteView senderPK, ByteView /*receiverPK*/) const {
  // SetupAuthR repeats these checks but starts with the suite. Running them here first means a
  // wrong key size is reported ahead of an unsupported suite.
  if (auto ok = checkPrivateKey(PrivateKey); !ok) return base::fail(ok.error());
  if (auto ok = checkPublicKey(senderPK); !ok) return base::fail(ok.error());
  if (auto ok = checkSuite(suite); !ok) return base::fail(ok.error());
  auto context = SetupAuthR(suite, encapsulatedKey, PrivateKey, info, senderPK);
  if (!context) return base::fail(context.error());
  return context->Open(aad, cipher);
}

// Passes no seed, so each call draws a new ephemeral key and equal plaintexts give different
// results. The context seals this one message and is then dropped.
base::Result<EncryptionResult> EncryptAuth(const Suite& suite, ByteView receiverPK, ByteView senderPrivateKey,
                                           ByteView plaintext, ByteView aad, ByteView info) {
  auto setup = SetupAuthS(suite, receiverPK, info, senderPrivateKey);
  if (!setup) return base::fail(setup.error());
  auto cipher = setup->context.Seal(aad, plaintext);
  if (!cipher) return base::fail(cipher.error());
  auto senderPK = publicKeyOf(senderPrivateKey);
  if (!senderPK) return base::fail(senderPK.error());
  EncryptionResult result;
  result.Cipher = std::move(*cipher);
  // The additional data and info travel unencrypted beside the ciphertext; the receiver must
  // supply the same bytes to open it.
  result.AAD.assign(aad.begin(), aad.end());
  result.Info.assign(info.begin(), info.end());
  result.EncapsulatedKey = std::move(setup->Enc);
  result.SenderPK = std::move(*senderPK);
  result.ReceiverPK.assign(receiverPK.begin(), receiverPK.end());
  return result;
}

}  // namespace zrk::zorb
