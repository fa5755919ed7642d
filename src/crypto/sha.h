#pragma once

#include <array>
#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"
#include "crypto/hash.h"

namespace zrk::crypto {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// One-shot digests; errors only from the library. For streaming use Hasher (hash.h).
base::Result<Sha1Digest> sha1(ByteView data);
base::Result<Sha256Digest> sha256(ByteView data);
base::Result<Sha512Digest> sha512(ByteView data);

}  // namespace zrk::crypto
