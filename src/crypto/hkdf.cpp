#include "crypto/hkdf.h"

#include "crypto/hmac.h"

namespace zrk::crypto {

// Written on HMAC directly: both steps are a few lines, and HPKE needs them separately with
// exact control over salt, label and info framing.
base::Result<std::array<std::uint8_t, kHkdfSha512PrkSize>> hkdfSha512Extract(ByteView salt, ByteView ikm) {
  static const std::array<std::uint8_t, kHkdfSha512PrkSize> kZeroSalt{};
  return hmacSha512(salt.empty() ? ByteView(kZeroSalt) : salt, ikm);
}

base::Result<Bytes> hkdfSha512Expand(ByteView prk, ByteView info, std::size_t length) {
  constexpr std::size_t kHashSize = 64;
  if (prk.size() < kHashSize) {
    return base::fail(base::Error("hkdf: pseudorandom key too short", {base::Kind::InvalidInput}));
  }
  if (length > 255 * kHashSize) {
    return base::fail(base::Error("hkdf: requested length too large", {base::Kind::InvalidInput}));
  }
  Bytes out;
  out.reserve(length + kHashSize);
  Bytes block;  // T(i-1) || info || i
  std::array<std::uint8_t, kHashSize> previous{};
  for (std::uint8_t counter = 1; out.size() < length; ++counter) {
    block.clear();
    if (counter > 1) block.insert(block.end(), previous.begin(), previous.end());
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(counter);
    auto t = hmacSha512(prk, block);
    if (!t) return base::fail(t.error());
    previous = *t;
    out.insert(out.end(), previous.begin(), previous.end());
  }
  wipe(previous);
  wipe(block);
  out.resize(length);
  return out;
}

}  // namespace zrk::crypto
