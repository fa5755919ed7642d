/*
 * Makes X448 key pairs and derives shared secrets through OpenSSL's raw-key functions. A generated
 * pair is random bytes passed through the same path as an imported private key, which computes the
 * public half. Lengths are checked before OpenSSL sees the data, and an agreement that yields
 * nothing but zeros is an error, not a secret.
 */
#include "crypto/x448.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/openssl_error.h"
#include "crypto/random.h"

namespace zrk::crypto {

using detail::opensslError;
using detail::PkeyCtxPtr;
using detail::PkeyPtr;

// Overwrites the private half when a pair goes out of scope; copies made elsewhere need their own
// wipe.
X448KeyPair::~X448KeyPair() { wipe(privateKey); }

namespace {

base::Error badLength(std::string_view what, std::size_t length) {
  return base::Error(fmt::format("x448: bad {} length: {}", what, length), {base::Kind::InvalidInput});
}

}  // namespace

base::Result<X448KeyPair> x448KeyPairFromPrivate(ByteView privateKey) {
  if (privateKey.size() != kX448KeySize) return base::fail(badLength("private key", privateKey.size()));
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X448, nullptr, privateKey.data(), privateKey.size()));
  if (!key) return base::fail(opensslError("x448: invalid private key"));
  X448KeyPair pair;
  // Keeps the private bytes exactly as given, without storing a clamped form.
  std::copy(privateKey.begin(), privateKey.end(), pair.privateKey.begin());
  // In and out: the buffer's capacity going in, the bytes written coming out.
  std::size_t length = pair.publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pair.publicKey.data(), &length) != 1 || length != kX448KeySize) {
    return base::fail(opensslError("x448: cannot derive the public key"));
  }
  return pair;
}

base::Result<X448KeyPair> x448GenerateKeyPair() {
  std::array<std::uint8_t, kX448KeySize> secret{};
  if (auto filled = fillRandom(secret); !filled) return base::fail(filled.error());
  auto pair = x448KeyPairFromPrivate(secret);
  // The pair holds its own copy by now, so the local one is wiped before returning, even if the
  // derivation failed.
  wipe(secret);
  return pair;
}

base::Result<Bytes> x448SharedSecret(ByteView privateKey, ByteView peerPublicKey) {
  if (privateKey.size() != kX448KeySize) return base::fail(badLength("private key", privateKey.size()));
  if (peerPublicKey.size() != kX448KeySize) return base::fail(badLength("public key", peerPublicKey.size()));
  PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X448, nullptr, privateKey.data(), privateKey.size()));
  PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X448, nullptr, peerPublicKey.data(), peerPublicKey.size()));
  if (!own || !peer) return base::fail(opensslError("x448: invalid key"));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  Bytes secret(kX448KeySize);
  std::size_t length = secret.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != kX448KeySize) {
    // OpenSSL refuses the all-zero result of a low-order peer point here.
    base::Error err = opensslError("x448: key agreement failed");
    err.tag(base::Kind::InvalidInput);
    return base::fail(std::move(err));
  }
  // ORs the bytes together without an early exit, so the running time does not depend on the
  // secret.
  std::uint8_t any = 0;
  for (std::uint8_t b : secret) any |= b;
  if (any == 0) return base::fail(base::Error("x448: key agreement gave the zero secret", {base::Kind::InvalidInput}));
  return secret;
}

}  // namespace zrk::crypto
