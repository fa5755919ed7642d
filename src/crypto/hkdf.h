#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

inline constexpr std::size_t kHkdfSha512PrkSize = 64;

// HKDF-Extract with SHA-512 (RFC 5869): the pseudorandom key HMAC-SHA512(salt, ikm). An empty
// salt stands for 64 zero bytes, as the RFC says.
base::Result<std::array<std::uint8_t, kHkdfSha512PrkSize>> hkdfSha512Extract(ByteView salt, ByteView ikm);

// HKDF-Expand with SHA-512: `length` bytes of output keying material from `prk` (at least 64
// bytes) and `info`. Error (Kind::InvalidInput) when length exceeds 255*64 or prk is short.
base::Result<Bytes> hkdfSha512Expand(ByteView prk, ByteView info, std::size_t length);

}  // namespace zrk::crypto
