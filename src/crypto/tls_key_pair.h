#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/bytes.h"
#include "crypto/x509.h"

namespace zrk::crypto {

// A certificate chain with the private key of its first certificate, as a TLS server presents
// it.
struct TlsKeyPair {
  std::vector<Bytes> chain;  // DER, in the order of the PEM text
  PrivateKey key;
};

// Loads a key pair from PEM text the way TLS libraries load a certificate file and a key
// file: every "CERTIFICATE" block of `certPem` in order forms the chain; the key is the first
// block of `keyPem` whose type is "PRIVATE KEY" or ends with " PRIVATE KEY", read as PKCS#1,
// PKCS#8 or SEC 1 (whichever fits). Both texts may be the same. The key must be able to sign
// and must belong to the first certificate.
// Errors (Kind::InvalidInput):
//   "tls: failed to find any PEM data in certificate input",
//   "tls: failed to find certificate PEM data in certificate input, but did find a private
//    key; PEM inputs may have been switched",
//   "tls: failed to find any PEM data in key input",
//   "tls: found a certificate rather than a key in the PEM for the private key",
//   "tls: failed to find PEM block with type ending in \"PRIVATE KEY\" in key input",
//   "tls: failed to parse private key", "tls: unsupported private key type <type>",
//   "tls: private key does not match public key", or the parser's error of the first
//   certificate.
base::Result<TlsKeyPair> loadX509KeyPair(std::string_view certPem, std::string_view keyPem);

}  // namespace zrk::crypto
