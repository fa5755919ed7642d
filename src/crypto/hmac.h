#pragma once

#include <array>
#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// HMAC (RFC 2104) of `data` under `key` (any length, empty included).
base::Result<std::array<std::uint8_t, 32>> hmacSha256(ByteView key, ByteView data);
base::Result<std::array<std::uint8_t, 64>> hmacSha512(ByteView key, ByteView data);

}  // namespace zrk::crypto
