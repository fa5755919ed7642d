#include "crypto/x509.h"

#include <optional>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/time_point.h"
#include "crypto/key_handle.h"
#include "crypto/openssl_error.h"

namespace zrk::crypto {

using detail::opensslError;
using detail::opensslInvalid;
using detail::PkeyPtr;

namespace {

using detail::X509Deleter;
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct DecoderDeleter {
  void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};
struct EncoderDeleter {
  void operator()(OSSL_ENCODER_CTX* c) const { OSSL_ENCODER_CTX_free(c); }
};


// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

base::Result<std::chrono::system_clock::time_point> timeOf(const ASN1_TIME* time) {
  struct tm parts {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return base::fail(opensslInvalid("x509: invalid time"));
  long long days = daysFromCivil(parts.tm_year + 1900LL, static_cast<unsigned>(parts.tm_mon + 1),
                                 static_cast<unsigned>(parts.tm_mday));
  long long seconds = days * 86400 + parts.tm_hour * 3600LL + parts.tm_min * 60LL + parts.tm_sec;
  // Certificates may be valid until 9999: beyond the clock's range the time reads as its end.
  return base::clampedTimePoint(seconds);
}

std::string nameOf(const X509_NAME* name) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

KeyType typeOf(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return KeyType::RSA;
    case EVP_PKEY_EC: return KeyType::EC;
    case EVP_PKEY_ED25519: return KeyType::Ed25519;
    case EVP_PKEY_X448: return KeyType::X448;
    case EVP_PKEY_X25519: return KeyType::X25519;
    default: return KeyType::Other;
  }
}

// Decodes exactly `der` as a private key of `structure` ("type-specific", "PrivateKeyInfo")
// for `keyType` ("RSA", "EC", or nullptr for any).
base::Result<PrivateKey> decodePrivate(ByteView der, const char* structure, const char* keyType, std::string_view what) {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> ctx(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "DER", structure, keyType, OSSL_KEYMGMT_SELECT_KEYPAIR | OSSL_KEYMGMT_SELECT_ALL_PARAMETERS, nullptr, nullptr));
  if (!ctx) return base::fail(opensslInvalid(what));
  const unsigned char* data = der.data();
  std::size_t remaining = der.size();
  if (der.empty() || OSSL_DECODER_from_data(ctx.get(), &data, &remaining) != 1 || raw == nullptr) {
    EVP_PKEY_free(raw);
    return base::fail(opensslInvalid(what));
  }
  PkeyPtr key(raw);
  if (remaining != 0) return base::fail(base::Error(std::string(what) + ": trailing data", {base::Kind::InvalidInput}));
  return detail::privateKeyFrom(key.get());
}

base::Result<Bytes> encodePrivate(const PrivateKey& key, const char* structure, std::string_view what) {
  auto pkey = detail::pkeyOf(key);
  if (!pkey) return base::fail(pkey.error());
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderDeleter> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(pkey->get(), OSSL_KEYMGMT_SELECT_KEYPAIR | OSSL_KEYMGMT_SELECT_ALL_PARAMETERS, "DER",
                                    structure, nullptr));
  unsigned char* data = nullptr;
  std::size_t length = 0;
  if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0 ||
      OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1) {
    return base::fail(opensslError(what));
  }
  Bytes out(data, data + length);
  OPENSSL_clear_free(data, length);
  return out;
}

// The tag of the second element of the outer SEQUENCE: what tells the three private-key forms
// apart (PKCS#1: INTEGER 0x02, SEC 1: OCTET STRING 0x04, PKCS#8: SEQUENCE 0x30), since
// OpenSSL's decoders fall back from one form to another.
int secondElementTag(ByteView der) {
  auto skipHeader = [&](std::size_t& pos) -> std::optional<std::size_t> {
    if (pos + 2 > der.size()) return std::nullopt;
    ++pos;  // tag
    std::size_t length = der[pos++];
    if (length & 0x80) {
      std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || pos + count > der.size()) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = length << 8 | der[pos++];
    }
    return length;
  };
  std::size_t pos = 0;
  if (der.empty() || der[0] != 0x30 || !skipHeader(pos)) return -1;
  if (pos >= der.size() || der[pos] != 0x02) return -1;
  auto versionLength = skipHeader(pos);
  if (!versionLength || pos + *versionLength >= der.size()) return -1;
  return der[pos + *versionLength];
}

base::Result<void> expectForm(ByteView der, int tag, std::string_view what) {
  if (secondElementTag(der) != tag) return base::fail(base::Error(std::string(what), {base::Kind::InvalidInput}));
  return {};
}

}  // namespace

namespace detail {

base::Result<PrivateKey> privateKeyFrom(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return base::fail(opensslError("private key: cannot encode"));
  unsigned char* data = nullptr;
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, &data);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return base::fail(opensslError("private key: cannot encode"));
  PrivateKey out(typeOf(key), Bytes(data, data + length));
  OPENSSL_clear_free(data, static_cast<std::size_t>(length));
  return out;
}

base::Result<PkeyPtr> pkeyOf(const PrivateKey& key) {
  const unsigned char* data = key.pkcs8.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &data, static_cast<long>(key.pkcs8.size()));
  if (info == nullptr) return base::fail(opensslInvalid("private key: invalid PKCS#8 form"));
  PkeyPtr pkey(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!pkey) return base::fail(opensslInvalid("private key: invalid PKCS#8 form"));
  return pkey;
}

}  // namespace detail

PrivateKey::~PrivateKey() { wipe(pkcs8); }

std::string_view keyTypeName(KeyType type) {
  switch (type) {
    case KeyType::RSA: return "RSA";
    case KeyType::EC: return "EC";
    case KeyType::Ed25519: return "Ed25519";
    case KeyType::X448: return "X448";
    case KeyType::X25519: return "X25519";
    case KeyType::Other: break;
  }
  return "unknown";
}

base::Result<Certificate> parseCertificate(ByteView der) {
  const unsigned char* data = der.data();
  std::unique_ptr<X509, X509Deleter> x509(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!x509) return base::fail(opensslInvalid("x509: malformed certificate"));
  if (data != der.data() + der.size()) {
    return base::fail(base::Error("x509: trailing data after the certificate", {base::Kind::InvalidInput}));
  }
  Certificate cert;
  cert.der.assign(der.begin(), der.end());
  cert.subject = nameOf(X509_get_subject_name(x509.get()));
  cert.issuer = nameOf(X509_get_issuer_name(x509.get()));
  if (const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get())) {
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    if (char* hex = number ? BN_bn2hex(number) : nullptr) {
      cert.serialHex = hex;
      OPENSSL_free(hex);
    }
    BN_free(number);
  }
  auto notBefore = timeOf(X509_get0_notBefore(x509.get()));
  if (!notBefore) return base::fail(notBefore.error());
  auto notAfter = timeOf(X509_get0_notAfter(x509.get()));
  if (!notAfter) return base::fail(notAfter.error());
  cert.notBefore = *notBefore;
  cert.notAfter = *notAfter;
  int critical = 0;
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(x509.get(), NID_basic_constraints, &critical, nullptr));
  if (constraints != nullptr) {
    cert.isCA = constraints->ca != 0;
    BASIC_CONSTRAINTS_free(constraints);
  } else if (critical != -1) {
    return base::fail(opensslInvalid("x509: malformed basic constraints"));
  }
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509.get(), NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DNS) {
        const ASN1_IA5STRING* dns = name->d.dNSName;
        cert.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                   static_cast<std::size_t>(ASN1_STRING_length(dns)));
      }
    }
    GENERAL_NAMES_free(names);
  }
  ERR_clear_error();
  return cert;
}

base::Result<PrivateKey> parsePkcs1PrivateKey(ByteView der) {
  if (auto ok = expectForm(der, 0x02, "x509: malformed PKCS#1 private key"); !ok) return base::fail(ok.error());
  return decodePrivate(der, "type-specific", "RSA", "x509: malformed PKCS#1 private key");
}

base::Result<PrivateKey> parseEcPrivateKey(ByteView der) {
  if (auto ok = expectForm(der, 0x04, "x509: malformed SEC 1 private key"); !ok) return base::fail(ok.error());
  return decodePrivate(der, "type-specific", "EC", "x509: malformed SEC 1 private key");
}

base::Result<PrivateKey> parsePkcs8PrivateKey(ByteView der) {
  if (auto ok = expectForm(der, 0x30, "x509: malformed PKCS#8 private key"); !ok) return base::fail(ok.error());
  return decodePrivate(der, "PrivateKeyInfo", nullptr, "x509: malformed PKCS#8 private key");
}

base::Result<Bytes> marshalPkcs1PrivateKey(const PrivateKey& key) {
  if (key.type != KeyType::RSA) return base::failf("x509: a {} key has no PKCS#1 form", keyTypeName(key.type));
  return encodePrivate(key, "type-specific", "x509: cannot encode the RSA key");
}

base::Result<Bytes> marshalEcPrivateKey(const PrivateKey& key) {
  if (key.type != KeyType::EC) return base::failf("x509: a {} key has no SEC 1 form", keyTypeName(key.type));
  return encodePrivate(key, "type-specific", "x509: cannot encode the EC key");
}

base::Result<Bytes> rawPrivateKey(const PrivateKey& key) {
  if (key.type != KeyType::Ed25519 && key.type != KeyType::X448 && key.type != KeyType::X25519) {
    return base::failf("x509: a {} key has no raw form", keyTypeName(key.type));
  }
  auto pkey = detail::pkeyOf(key);
  if (!pkey) return base::fail(pkey.error());
  std::size_t length = 0;
  if (EVP_PKEY_get_raw_private_key(pkey->get(), nullptr, &length) != 1) return base::fail(opensslError("x509: raw key"));
  Bytes out(length);
  if (EVP_PKEY_get_raw_private_key(pkey->get(), out.data(), &length) != 1) return base::fail(opensslError("x509: raw key"));
  return out;
}

base::Result<Bytes> publicKeyInfo(const PrivateKey& key) {
  auto pkey = detail::pkeyOf(key);
  if (!pkey) return base::fail(pkey.error());
  unsigned char* data = nullptr;
  int length = i2d_PUBKEY(pkey->get(), &data);
  if (length <= 0) return base::fail(opensslError("x509: cannot encode the public key"));
  Bytes out(data, data + length);
  OPENSSL_free(data);
  return out;
}

base::Result<bool> keyMatchesCertificate(const PrivateKey& key, ByteView certificateDer) {
  auto pkey = detail::pkeyOf(key);
  if (!pkey) return base::fail(pkey.error());
  const unsigned char* data = certificateDer.data();
  std::unique_ptr<X509, X509Deleter> x509(d2i_X509(nullptr, &data, static_cast<long>(certificateDer.size())));
  if (!x509) return base::fail(opensslInvalid("x509: malformed certificate"));
  bool matches = X509_check_private_key(x509.get(), pkey->get()) == 1;
  ERR_clear_error();
  return matches;
}

}  // namespace zrk::crypto
