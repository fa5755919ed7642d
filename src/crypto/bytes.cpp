/*
 * Passes erasing and comparing of secret bytes to OpenSSL, keeping empty spans, whose pointer may
 * be null, away from it.
 */
#include "crypto/bytes.h"

#include <openssl/crypto.h>

namespace zrk::crypto {

void wipe(std::span<std::uint8_t> data) {
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zrk::crypto
