/*
 * Encrypts and decrypts whole buffers with AES-256-GCM through OpenSSL's EVP interface. Both
 * directions first check the sizes, then let a common helper set up the context with key, nonce
 * and associated data, and only then process the text. The tag travels as the last 16 bytes of the
 * sealed data. No state outlives a call; the caller supplies the nonce, which must not be used
 * twice with the same key.
 */
#include "crypto/aes_gcm.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "crypto/openssl_error.h"

namespace zrk::crypto {

using detail::CipherCtxPtr;
using detail::opensslError;

namespace {

// Has to run before start(), which hands OpenSSL bare pointers without lengths for key and nonce.
// The INT_MAX limit keeps the later casts to int from overflowing, since EVP takes lengths as int.
base::Result<void> checkSizes(ByteView key, ByteView nonce, std::size_t dataSize, std::size_t aadSize) {
  if (key.size() != kAes256KeySize) {
    return base::fail(base::Error(fmt::format("aes-gcm: bad key length: {}", key.size()), {base::Kind::InvalidInput}));
  }
  if (nonce.size() != kGcmNonceSize) {
    return base::fail(base::Error(fmt::format("aes-gcm: bad nonce length: {}", nonce.size()), {base::Kind::InvalidInput}));
  }
  if (dataSize > INT_MAX || aadSize > INT_MAX) {
    return base::fail(base::Error("aes-gcm: input too large", {base::Kind::InvalidInput}));
  }
  return {};
}

// The null output buffer marks the update as associated data, which GCM needs before the first
// byte of text.
base::Result<CipherCtxPtr> start(bool encrypt, ByteView key, ByteView nonce, ByteView aad) {
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int outLength = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1 ||
      (!aad.empty() &&
       EVP_CipherUpdate(ctx.get(), nullptr, &outLength, aad.data(), static_cast<int>(aad.size())) != 1)) {
    return base::fail(opensslError("aes-gcm: cannot start"));
  }
  return ctx;
}

}  // namespace

base::Result<Bytes> aes256GcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  if (auto ok = checkSizes(key, nonce, plaintext.size(), aad.size()); !ok) return base::fail(ok.error());
  auto ctx = start(true, key, nonce, aad);
  if (!ctx) return base::fail(ctx.error());
  Bytes out(plaintext.size() + kGcmTagSize);
  int length = 0;
  int finalLength = 0;
  // The tag exists only after the final step, so it is fetched last, into the 16 bytes reserved
  // behind the ciphertext. GCM does not pad, so the ciphertext must be as long as the plaintext.
  if ((!plaintext.empty() &&
       EVP_EncryptUpdate(ctx->get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx->get(), out.data() + length, &finalLength) != 1 ||
      static_cast<std::size_t>(length + finalLength) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                          out.data() + plaintext.size()) != 1) {
    return base::fail(opensslError("aes-gcm: encryption failed"));
  }
  return out;
}

base::Result<Bytes> aes256GcmOpen(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad) {
  if (ciphertextAndTag.size() < kGcmTagSize) {
    return base::fail(base::Error("aes-gcm: ciphertext shorter than the tag", {base::Kind::InvalidInput}));
  }
  // Cannot wrap around after the check above: 20 bytes of input hold 4 of ciphertext and 16 of
  // tag, and exactly 16 bytes hold an empty message.
  std::size_t cipherSize = ciphertextAndTag.size() - kGcmTagSize;
  if (auto ok = checkSizes(key, nonce, cipherSize, aad.size()); !ok) return base::fail(ok.error());
  auto ctx = start(false, key, nonce, aad);
  if (!ctx) return base::fail(ctx.error());
  Bytes out(cipherSize);
  int length = 0;
  if (cipherSize > 0 &&
      EVP_DecryptUpdate(ctx->get(), out.data(), &length, ciphertextAndTag.data(), static_cast<int>(cipherSize)) != 1) {
    return base::fail(opensslError("aes-gcm: decryption failed"));
  }
  Bytes tag(ciphertextAndTag.end() - kGcmTagSize, ciphertextAndTag.end());
  int finalLength = 0;
  // The expected tag must be set before the final step, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), out.data() + length, &finalLength) != 1) {
    // The text was decrypted before the tag was checked, so it is wiped here and not returned.
    // Clearing OpenSSL's error queue keeps this failure from showing up in a later, unrelated
    // error.
    ERR_clear_error();
    wipe(out);
    return base::fail(base::Error("message authentication failed", {base::Kind::Signature}));
  }
  return out;
}

}  // namespace zrk::crypto
