#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// Pure Ed25519 (RFC 8032): no pre-hash, empty context.
inline constexpr std::size_t kEd25519SeedSize = 32;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// A signing key: the 32-byte private seed and the public key that belongs to it. The seed is
// wiped when the key pair is destroyed.
struct Ed25519KeyPair {
  std::array<std::uint8_t, kEd25519SeedSize> seed{};
  Ed25519PublicKey publicKey{};

  Ed25519KeyPair() = default;
  Ed25519KeyPair(const Ed25519KeyPair&) = default;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = default;
  ~Ed25519KeyPair();
};

// The key pair of a 32-byte seed. Error (Kind::InvalidInput) for any other seed length.
base::Result<Ed25519KeyPair> ed25519KeyPairFromSeed(ByteView seed);

// A fresh key pair from the cryptographic random source.
base::Result<Ed25519KeyPair> ed25519GenerateKeyPair();

// Signs `message` (any length). Errors only from the library.
base::Result<Ed25519Signature> ed25519Sign(const Ed25519KeyPair& key, ByteView message);

// True when `signature` is a valid signature of `message` under `publicKey`. A public key or
// signature of the wrong length, or a public key that is no curve point, is simply false.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace zrk::crypto
