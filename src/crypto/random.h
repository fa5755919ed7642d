#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// Fills `out` from the cryptographic random source (OpenSSL's DRBG seeded by the operating
// system). Error when the source fails.
base::Result<void> fillRandom(std::span<std::uint8_t> out);

// `count` bytes from the cryptographic random source.
base::Result<Bytes> randomBytes(std::size_t count);

}  // namespace zrk::crypto
