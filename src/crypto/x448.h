#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// X448 (RFC 7748): private and public keys and shared secrets are 56 bytes.
inline constexpr std::size_t kX448KeySize = 56;
using X448PublicKey = std::array<std::uint8_t, kX448KeySize>;

struct X448KeyPair {
  std::array<std::uint8_t, kX448KeySize> privateKey{};  // wiped on destruction
  X448PublicKey publicKey{};

  X448KeyPair() = default;
  X448KeyPair(const X448KeyPair&) = default;
  X448KeyPair& operator=(const X448KeyPair&) = default;
  ~X448KeyPair();
};

// The key pair of 56 private-key bytes (clamped by the function itself). Error
// (Kind::InvalidInput) for any other length.
base::Result<X448KeyPair> x448KeyPairFromPrivate(ByteView privateKey);

// A fresh key pair from the cryptographic random source.
base::Result<X448KeyPair> x448GenerateKeyPair();

// The shared secret X448(privateKey, peerPublicKey). Errors (Kind::InvalidInput): a key of the
// wrong length, or a peer key that gives the all-zero secret (a low-order point).
base::Result<Bytes> x448SharedSecret(ByteView privateKey, ByteView peerPublicKey);

}  // namespace zrk::crypto
