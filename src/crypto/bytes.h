#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zrk::crypto {

// Owned bytes and read-only views of bytes, the currency of every crypto interface.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites `data` with zeros in a way the compiler cannot drop; for keys and seeds that
// leave scope.
void wipe(std::span<std::uint8_t> data);

// Compares in time that depends only on the lengths; for tags, signatures and secrets.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace zrk::crypto
