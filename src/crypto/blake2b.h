#pragma once

#include <array>
#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"
#include "crypto/hash.h"

namespace zrk::crypto {

using Blake2b512Digest = std::array<std::uint8_t, 64>;

// Streaming, unkeyed BLAKE2b with a 64-byte digest (RFC 7693). Feed with update(), finish once
// with final(); see Hasher for the failure contract.
class Blake2b512 {
 public:
  Blake2b512() : hasher_(HashAlgorithm::Blake2b512) {}
  void update(ByteView data) { hasher_.update(data); }
  base::Result<Blake2b512Digest> final();

 private:
  Hasher hasher_;
};

// One-shot BLAKE2b-512 of `data`.
base::Result<Blake2b512Digest> blake2b512(ByteView data);

}  // namespace zrk::crypto
