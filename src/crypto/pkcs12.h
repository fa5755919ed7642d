#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/bytes.h"
#include "crypto/pem.h"
#include "crypto/x509.h"

namespace zrk::crypto {

// One bag of a PKCS#12 archive, in archive order: a certificate (DER) or a private key.
struct Pkcs12Bag {
  enum class Kind { Certificate, PrivateKey };
  Kind kind = Kind::Certificate;
  Bytes certificate;  // Kind::Certificate
  PrivateKey key;     // Kind::PrivateKey
};

// Opens a PKCS#12 archive with `password` (the empty password also matches archives written
// without one): checks the integrity MAC, decrypts every safe, and returns its certificate
// and key bags in order; other bag types are skipped. Both the AES-based (PBES2) and the
// legacy encryptions (RC2, 3DES; OpenSSL's legacy provider is loaded for them once) are read.
// Errors (Kind::InvalidInput): "pkcs12: <reason>", e.g. "pkcs12: decryption password
// incorrect", "pkcs12: malformed archive".
base::Result<std::vector<Pkcs12Bag>> parsePkcs12(ByteView archive, std::string_view password);

// The archive as PEM blocks in bag order: "CERTIFICATE" with the DER of each certificate and
// "PRIVATE KEY" for each key, holding an RSA key in PKCS#1 form and an EC key in SEC 1 form.
// No block has headers. A key of another type fails with "pkcs12: found unknown private key
// type in PKCS#8 wrapping".
base::Result<std::vector<PemBlock>> pkcs12ToPem(ByteView archive, std::string_view password);

// Writes a PKCS#12 archive (AES-256-CBC with PBKDF2 and a SHA-256 MAC) of a key and its
// certificate chain (leaf first); for tools and tests.
base::Result<Bytes> createPkcs12(const PrivateKey& key, const std::vector<Bytes>& chain, std::string_view password);

}  // namespace zrk::crypto
