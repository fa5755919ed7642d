/*
 * Computes SHA-1, SHA-2 and BLAKE2b digests through one streaming hasher over OpenSSL's EVP
 * interface. Data passes from the constructor through update() to final(), and errors on the way
 * are remembered in the shared state until final() reports them. The one-shot functions run the
 * same path and then copy the result into an array of fixed size.
 */
#include "crypto/hash.h"

#include <algorithm>

#include <openssl/evp.h>

#include "crypto/blake2b.h"
#include "crypto/openssl_error.h"
#include "crypto/sha.h"

namespace zrk::crypto {

namespace {

// A value outside the enum gives null, which makes the initialisation in Hasher fail and so
// surfaces in final().
const EVP_MD* mdOf(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha1: return EVP_sha1();
    case HashAlgorithm::Sha256: return EVP_sha256();
    case HashAlgorithm::Sha512: return EVP_sha512();
    case HashAlgorithm::Blake2b512: return EVP_blake2b512();
  }
  return nullptr;
}

// N must not exceed the digest's length, since N bytes are copied unchecked; the callers below
// pair each algorithm with its own size.
template <std::size_t N>
base::Result<std::array<std::uint8_t, N>> fixed(base::Result<Bytes> digest) {
  if (!digest) return base::fail(digest.error());
  std::array<std::uint8_t, N> out{};
  std::copy_n(digest->begin(), N, out.begin());
  return out;
}

}  // namespace

// Written out by hand, so a new algorithm needs an entry both here and in mdOf.
std::size_t digestSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Sha1: return 20;
    case HashAlgorithm::Sha256: return 32;
    case HashAlgorithm::Sha512:
    case HashAlgorithm::Blake2b512: return 64;
  }
  return 0;
}

struct Hasher::State {
  detail::MdCtxPtr ctx;
  // Set by the first library failure; update() then does nothing more.
  bool failed = false;
  bool finished = false;
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->ctx.reset(EVP_MD_CTX_new());
  state_->failed = !state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), mdOf(algorithm), nullptr) != 1;
}

// A moved-from Hasher has a null state_, which update() ignores and final() reports as already
// finished. These members are defined here because State is incomplete in the header.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(ByteView data) {
  if (!state_ || state_->failed || state_->finished || data.empty()) return;
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) state_->failed = true;
}

base::Result<Bytes> Hasher::final() {
  if (!state_ || state_->finished) return base::failf("hash already finished");
  // Set before the failure check, so a second call reports "already finished" even when the first
  // one failed.
  state_->finished = true;
  if (state_->failed) return base::fail(detail::opensslError("hash failed"));
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1) {
    return base::fail(detail::opensslError("hash failed"));
  }
  // The buffer has room for the largest digest and is cut to what was written, for example 20
  // bytes for SHA-1.
  digest.resize(length);
  return digest;
}

base::Result<Bytes> hash(HashAlgorithm algorithm, ByteView data) {
  Hasher hasher(algorithm);
  hasher.update(data);
  return hasher.final();
}

base::Result<Blake2b512Digest> Blake2b512::final() { return fixed<64>(hasher_.final()); }
base::Result<Blake2b512Digest> blake2b512(ByteView data) { return fixed<64>(hash(HashAlgorithm::Blake2b512, data)); }
base::Result<Sha1Digest> sha1(ByteView data) { return fixed<20>(hash(HashAlgorithm::Sha1, data)); }
base::Result<Sha256Digest> sha256(ByteView data) { return fixed<32>(hash(HashAlgorithm::Sha256, data)); }
base::Result<Sha512Digest> sha512(ByteView data) { return fixed<64>(hash(HashAlgorithm::Sha512, data)); }

}  // namespace zrk::crypto
