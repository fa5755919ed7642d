#pragma once

// Internal to the crypto module: turning OpenSSL's error queue into errors, and owning
// handles of OpenSSL objects.

#include <memory>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/error.h"

namespace zrk::crypto::detail {

// "<what>: <first error of the OpenSSL queue>" (or "<what>" when the queue is empty); the
// queue is cleared.
base::Error opensslError(std::string_view what);
// The same, as invalid input: what OpenSSL refuses to read or accept.
base::Error opensslInvalid(std::string_view what);

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

}  // namespace zrk::crypto::detail
