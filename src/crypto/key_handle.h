#pragma once

// Internal to the crypto module: between PrivateKey and OpenSSL's EVP_PKEY.

#include <openssl/evp.h>

#include "crypto/openssl_error.h"
#include "crypto/x509.h"

namespace zrk::crypto::detail {

// The PKCS#8 form and type of an OpenSSL key.
base::Result<PrivateKey> privateKeyFrom(EVP_PKEY* key);
// An OpenSSL key from the PKCS#8 form.
base::Result<PkeyPtr> pkeyOf(const PrivateKey& key);

}  // namespace zrk::crypto::detail
