#pragma once

#include <cstddef>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// AES-256 in Galois/Counter Mode with a 96-bit nonce and a 128-bit tag appended to the
// ciphertext.
inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Encrypts `plaintext` and authenticates it with `aad`: ciphertext followed by the tag.
// Errors (Kind::InvalidInput): wrong key or nonce length.
base::Result<Bytes> aes256GcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad);

// Checks the tag and decrypts. Errors: wrong key or nonce length, input shorter than a tag
// (Kind::InvalidInput); "message authentication failed" (Kind::Signature) when the tag does
// not match; no plaintext is returned then.
base::Result<Bytes> aes256GcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad);

}  // namespace zrk::crypto
