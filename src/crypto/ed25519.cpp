/*
 * Makes, uses and checks Ed25519 keys through OpenSSL's raw-key interface. Signing and deriving a
 * public key both start from the 32-byte seed, which becomes a temporary EVP_PKEY on each call.
 * Verification needs just the public key and answers with a plain bool, so it reports no reason
 * for a refusal.
 */
#include "crypto/ed25519.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/openssl_error.h"
#include "crypto/random.h"

namespace zrk::crypto {

using detail::MdCtxPtr;
using detail::opensslError;
using detail::PkeyPtr;

// The pair declares copies and a destructor, so it has no move operations: moving one copies the
// seed, and the source's seed is wiped here.
Ed25519KeyPair::~Ed25519KeyPair() { wipe(seed); }

namespace {

base::Result<PkeyPtr> privateKeyOf(ByteView seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return base::fail(opensslError("ed25519: invalid private key"));
  return key;
}

}  // namespace

base::Result<Ed25519KeyPair> ed25519KeyPairFromSeed(ByteView seed) {
  // Checked before OpenSSL sees the seed, so that a wrong length carries Kind::InvalidInput;
  // opensslError adds no kind.
  if (seed.size() != kEd25519SeedSize) {
    return base::fail(base::Error(fmt::format("ed25519: bad seed length: {}", seed.size()), {base::Kind::InvalidInput}));
  }
  auto key = privateKeyOf(seed);
  if (!key) return base::fail(key.error());
  Ed25519KeyPair pair;
  std::copy(seed.begin(), seed.end(), pair.seed.begin());
  std::size_t length = pair.publicKey.size();
  // `length` goes in as the capacity of the buffer and comes back as the bytes written, so it is
  // compared again.
  if (EVP_PKEY_get_raw_public_key(key->get(), pair.publicKey.data(), &length) != 1 || length != pair.publicKey.size()) {
    return base::fail(opensslError("ed25519: cannot derive the public key"));
  }
  return pair;
}

base::Result<Ed25519KeyPair> ed25519GenerateKeyPair() {
  std::array<std::uint8_t, kEd25519SeedSize> seed{};
  if (auto filled = fillRandom(seed); !filled) return base::fail(filled.error());
  auto pair = ed25519KeyPairFromSeed(seed);
  // The pair holds its own copy of the seed by now; this one is wiped whether or not the
  // derivation succeeded.
  wipe(seed);
  return pair;
}

base::Result<Ed25519Signature> ed25519Sign(const Ed25519KeyPair& key, ByteView message) {
  auto pkey = privateKeyOf(key.seed);
  if (!pkey) return base::fail(pkey.error());
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
  // separate digest here.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey->get()) != 1) {
    return base::fail(opensslError("ed25519: cannot start signing"));
  }
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    return base::fail(opensslError("ed25519: signing failed"));
  }
  return signature;
}

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool valid = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A rejected signature can leave entries in OpenSSL's error queue, and a later opensslError
  // would report them as its own cause.
  ERR_clear_error();
  return valid;
}

}  // namespace zrk::crypto
