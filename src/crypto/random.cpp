/*
 * Fills a caller's buffer or a new byte vector from OpenSSL's random generator; the vector variant
 * builds on the buffer one.
 */
#include "crypto/random.h"

#include <algorithm>
#include <climits>

#include <openssl/rand.h>

#include "crypto/openssl_error.h"

namespace zrk::crypto {

base::Result<void> fillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int length, so a longer span is filled in several calls.
    std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return base::fail(detail::opensslError("random source failed"));
    }
    out = out.subspan(chunk);
  }
  return {};
}

base::Result<Bytes> randomBytes(std::size_t count) {
  Bytes out(count);
  if (auto filled = fillRandom(out); !filled) return base::fail(filled.error());
  return out;
}

}  // namespace zrk::crypto
