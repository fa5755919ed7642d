#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/bytes.h"
#include "crypto/x509.h"

namespace zrk::crypto {

// A fresh P-256 key for a certificate (the operator's tools and the local stand-in of its
// services; the installer itself never issues certificates).
base::Result<PrivateKey> generateEcKey();
// A fresh RSA key of `bits` bits.
base::Result<PrivateKey> generateRsaKey(unsigned bits = 2048);

// What a new certificate says.
struct CertificateRequest {
  std::string commonName;
  bool isCA = false;
  std::vector<std::string> dnsNames;     // subject alternative names of type DNS
  std::vector<std::string> ipAddresses;  // subject alternative names of type IP (v4 or v6 text)
  std::chrono::system_clock::time_point notBefore;
  std::chrono::system_clock::time_point notAfter;
};

// A certificate (DER) for the public half of `subjectKey`, signed with SHA-256 by
// `issuerKey`; `issuerDer` is the issuer's certificate, empty for a self-signed one (then
// `issuerKey` must be `subjectKey`). A random serial number. Errors (Kind::InvalidInput): an
// IP address that does not parse, or OpenSSL's reason.
base::Result<Bytes> issueCertificate(const CertificateRequest& request, const PrivateKey& subjectKey,
                                     const PrivateKey& issuerKey, ByteView issuerDer);

}  // namespace zrk::crypto
