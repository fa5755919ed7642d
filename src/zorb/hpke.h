#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "zorb/encryption_result.h"

namespace zrk::zorb {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

// HPKE (RFC 9180) identifiers.
inline constexpr std::uint16_t KEM_P256_HKDF_SHA256 = 0x0010;
inline constexpr std::uint16_t KEM_P384_HKDF_SHA384 = 0x0011;
inline constexpr std::uint16_t KEM_P521_HKDF_SHA512 = 0x0012;
inline constexpr std::uint16_t KEM_X25519_HKDF_SHA256 = 0x0020;
inline constexpr std::uint16_t KEM_X448_HKDF_SHA512 = 0x0021;
inline constexpr std::uint16_t KEM_X25519_KYBER768 = 0x0030;
inline constexpr std::uint16_t KEM_XWING = 0x647A;
inline constexpr std::uint16_t KDF_HKDF_SHA256 = 0x0001;
inline constexpr std::uint16_t KDF_HKDF_SHA384 = 0x0002;
inline constexpr std::uint16_t KDF_HKDF_SHA512 = 0x0003;
inline constexpr std::uint16_t AEAD_AES128GCM = 0x0001;
inline constexpr std::uint16_t AEAD_AES256GCM = 0x0002;
inline constexpr std::uint16_t AEAD_CHACHA20POLY1305 = 0x0003;
inline constexpr std::uint8_t kModeAuth = 0x02;

struct Suite {
  std::uint16_t KEM = KEM_X448_HKDF_SHA512;
  std::uint16_t KDF = KDF_HKDF_SHA512;
  std::uint16_t AEAD = AEAD_AES256GCM;
};

// The suite used throughout the system: DHKEM(X448, HKDF-SHA512), HKDF-SHA512, AES-256-GCM.
// It is the only one implemented; the other identifiers named above are recognised and
// refused with an error.
inline constexpr Suite kDefaultSuite{};

// Sizes of DHKEM(X448, HKDF-SHA512).
inline constexpr std::size_t kX448PublicKeySize = 56;
inline constexpr std::size_t kX448PrivateKeySize = 56;
inline constexpr std::size_t kX448SeedSize = 56;

// A KEM key pair in serialised form; the private key is wiped on destruction.
struct KeyPair {
  Bytes PrivateKey;
  Bytes PublicKey;
  KeyPair() = default;
  KeyPair(Bytes privateKey, Bytes publicKey) : PrivateKey(std::move(privateKey)), PublicKey(std::move(publicKey)) {}
  KeyPair(const KeyPair&) = default;
  KeyPair(KeyPair&&) noexcept = default;
  KeyPair& operator=(const KeyPair&) = default;
  KeyPair& operator=(KeyPair&&) noexcept = default;
  ~KeyPair();
};

// DeriveKeyPair of DHKEM(X448, HKDF-SHA512). The seed must be exactly 56 bytes; otherwise
// "provided seed size: <given> does not match the algorithms expected seed size: 56".
base::Result<KeyPair> DeriveKeyPair(ByteView seed);

// An encryption context after the key schedule: key, base nonce, exporter secret and the
// sequence number, which every Seal or Open that succeeds advances by one.
class Context {
 public:
  Context(const Suite& suite, Bytes key, Bytes baseNonce, Bytes exporterSecret);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;
  ~Context();

  // AEAD encryption with the nonce of the current sequence number.
  base::Result<Bytes> Seal(ByteView aad, ByteView plaintext);
  // AEAD decryption with the nonce of the current sequence number; an authentication
  // failure ("message authentication failed", Kind::Signature) leaves the number unchanged.
  base::Result<Bytes> Open(ByteView aad, ByteView ciphertext);
  // The secret export interface: `length` bytes bound to `exporterContext`.
  base::Result<Bytes> Export(ByteView exporterContext, std::size_t length) const;

  const Bytes& key() const { return key_; }
  const Bytes& baseNonce() const { return baseNonce_; }
  const Bytes& exporterSecret() const { return exporterSecret_; }
  std::uint64_t sequence() const { return sequence_; }

 private:
  base::Result<Bytes> nonce() const;
  Suite suite_;
  Bytes key_;
  Bytes baseNonce_;
  Bytes exporterSecret_;
  std::uint64_t sequence_ = 0;
};

// The sender's side of the authenticated mode.
struct SenderSetup {
  zorb::EncapsulatedKey Enc;
  Context context;
};

// SetupAuthS: encapsulates to `receiverPK`, authenticated by `senderPrivateKey`. The
// ephemeral key pair is DeriveKeyPair(ephemeralSeed); an empty seed draws 56 bytes from the
// random source (the only safe choice outside of tests).
base::Result<SenderSetup> SetupAuthS(const Suite& suite, ByteView receiverPK, ByteView info, ByteView senderPrivateKey,
                                     ByteView ephemeralSeed = {});

// SetupAuthR: decapsulates `enc` with the receiver's private key and checks the sender's
// authentication with `senderPK`.
base::Result<Context> SetupAuthR(const Suite& suite, ByteView enc, ByteView receiverPrivateKey, ByteView info,
                                 ByteView senderPK);

// A decrypting scheme: the suite and the receiver's serialised private key.
struct HPKEScheme {
  Suite suite = kDefaultSuite;
  Bytes PrivateKey;

  ~HPKEScheme();

  // Authenticated-mode decryption of one message (SetupAuthR, then Open with sequence number
  // 0). `receiverPK` is not used. Errors: a private or sender key that does not deserialise,
  // a suite outside the accepted identifiers, a failed set-up, or "message authentication
  // failed" when any input differs from what was sealed.
  base::Result<Bytes> Decrypt(ByteView cipher, ByteView aad, ByteView info, ByteView encapsulatedKey,
                              ByteView senderPK, ByteView receiverPK) const;
};

// The operator's side: seals `plaintext` for `receiverPK`, authenticated by
// `senderPrivateKey`, into an EncryptionResult with every field filled in (SenderPK is the
// public key of senderPrivateKey).
base::Result<EncryptionResult> EncryptAuth(const Suite& suite, ByteView receiverPK, ByteView senderPrivateKey,
                                           ByteView plaintext, ByteView aad, ByteView info);

}  // namespace zrk::zorb
