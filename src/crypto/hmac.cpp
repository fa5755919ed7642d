/*
 * Computes HMAC-SHA256 and HMAC-SHA512 in one call to OpenSSL, with a shared template that returns
 * the tag as an array of fixed size.
 */
#include "crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/openssl_error.h"

namespace zrk::crypto {

namespace {

// N must be the digest size of `md`: HMAC() writes the whole tag into `out` without knowing its
// capacity.
template <std::size_t N>
base::Result<std::array<std::uint8_t, N>> hmac(const EVP_MD* md, ByteView key, ByteView data) {
  std::array<std::uint8_t, N> out{};
  unsigned int length = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static const std::uint8_t kEmpty = 0;
  // The size passed on stays 0 for an empty key, so the placeholder byte does not become part of
  // it.
  const std::uint8_t* keyData = key.empty() ? &kEmpty : key.data();
  const std::uint8_t* input = data.empty() ? &kEmpty : data.data();
  if (HMAC(md, keyData, static_cast<int>(key.size()), input, data.size(), out.data(), &length) == nullptr ||
      length != N) {
    return base::fail(detail::opensslError("hmac failed"));
  }
  return out;
}

}  // namespace

base::Result<std::array<std::uint8_t, 32>> hmacSha256(ByteView key, ByteView data) {
  return hmac<32>(EVP_sha256(), key, data);
}

base::Result<std::array<std::uint8_t, 64>> hmacSha512(ByteView key, ByteView data) {
  return hmac<64>(EVP_sha512(), key, data);
}

}  // namespace zrk::crypto
