/*
 * Generates EC and RSA keys and builds signed X.509 certificates with OpenSSL. A certificate is
 * filled step by step: serial number, validity, names and public key, then the extensions, and
 * last the signature, which covers all of them. The order matters because the key identifier
 * extensions are computed from fields set earlier. Without an issuer certificate the new
 * certificate takes its own subject as issuer. Each OpenSSL failure ends the work with an error,
 * and the smart pointers release what was built so far.
 */
#include "crypto/cert_issue.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "crypto/key_handle.h"

namespace zrk::crypto {
namespace {

using detail::opensslInvalid;
using detail::X509Ptr;

// The context gives OpenSSL the two certificates from which it derives the key identifiers.
// X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
base::Result<void> addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return base::fail(opensslInvalid("certificate extension \"" + value + "\""));
  int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (added != 1) return base::fail(opensslInvalid("certificate extension"));
  return {};
}

std::string subjectAltNames(const CertificateRequest& request) {
  std::string names;
  for (const auto& dns : request.dnsNames) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : request.ipAddresses) names += (names.empty() ? "" : ",") + ("IP:" + ip);
  return names;
}

bool setTime(ASN1_TIME* field, std::chrono::system_clock::time_point when) {
  return ASN1_TIME_set(field, std::chrono::system_clock::to_time_t(when)) != nullptr;
}

}  // namespace

base::Result<PrivateKey> generateEcKey() {
  detail::PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return base::fail(detail::opensslError("EC key generation"));
  return detail::privateKeyFrom(key.get());
}

base::Result<PrivateKey> generateRsaKey(unsigned bits) {
  detail::PkeyPtr key(EVP_RSA_gen(bits));
  if (!key) return base::fail(detail::opensslError("RSA key generation"));
  return detail::privateKeyFrom(key.get());
}

base::Result<Bytes> issueCertificate(const CertificateRequest& request, const PrivateKey& subjectKey,
                                     const PrivateKey& issuerKey, ByteView issuerDer) {
  auto subject = detail::pkeyOf(subjectKey);
  if (!subject) return base::fail(subject.error());
  auto signer = detail::pkeyOf(issuerKey);
  if (!signer) return base::fail(signer.error());
  X509Ptr issuer;
  if (!issuerDer.empty()) {
    // d2i_X509 moves the pointer it is given, so it gets a copy.
    const unsigned char* in = issuerDer.data();
    issuer.reset(d2i_X509(nullptr, &in, static_cast<long>(issuerDer.size())));
    if (!issuer) return base::fail(opensslInvalid("issuer certificate"));
  }

  X509Ptr cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return base::fail(opensslInvalid("new certificate"));
  BIGNUM* serial = BN_new();
  // 120 random bits take at most 15 bytes, within the 20 that X.509 allows for a serial number.
  // BN_free accepts null, so one call covers success and failure.
  bool serialSet = serial != nullptr && BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                   BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  if (!serialSet) return base::fail(opensslInvalid("certificate serial number"));
  if (!setTime(X509_getm_notBefore(cert.get()), request.notBefore) ||
      !setTime(X509_getm_notAfter(cert.get()), request.notAfter)) {
    return base::fail(opensslInvalid("certificate validity"));
  }
  // This points into the certificate itself, so adding the entry changes the subject directly and
  // nothing has to be set back or freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1, 0) != 1) {
    return base::fail(opensslInvalid("certificate subject"));
  }
  X509_NAME* issuerName = issuer ? X509_get_subject_name(issuer.get()) : name;
  if (X509_set_issuer_name(cert.get(), issuerName) != 1 || X509_set_pubkey(cert.get(), subject->get()) != 1) {
    return base::fail(opensslInvalid("certificate issuer"));
  }
  X509* issuerCert = issuer ? issuer.get() : cert.get();
  // The subject key identifier comes before the authority key identifier: in a self-signed
  // certificate the issuer is the certificate being built, and the second is taken from the first.
  // "hash" needs the public key, which is already set above.
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, request.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE"},
      {NID_key_usage, request.isCA ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment"},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  if (!request.isCA) extensions.emplace_back(NID_ext_key_usage, "serverAuth");
  if (std::string names = subjectAltNames(request); !names.empty()) extensions.emplace_back(NID_subject_alt_name, names);
  for (const auto& [nid, value] : extensions) {
    if (auto added = addExtension(cert.get(), issuerCert, nid, value); !added) return base::fail(added.error());
  }
  if (X509_sign(cert.get(), signer->get(), EVP_sha256()) <= 0) {
    return base::fail(opensslInvalid("certificate signature"));
  }

  // The first call only reports the length. The second writes and moves its pointer to the end,
  // hence the separate variable.
  int size = i2d_X509(cert.get(), nullptr);
  if (size <= 0) return base::fail(opensslInvalid("certificate encoding"));
  Bytes der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

}  // namespace zrk::crypto
