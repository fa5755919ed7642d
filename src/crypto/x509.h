#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::crypto {

// The fields of an X.509 certificate the installer looks at, with its DER form.
struct Certificate {
  Bytes der;
  std::string subject;  // one-line form "CN=...,O=..." (RFC 2253)
  std::string issuer;
  std::string serialHex;  // upper-case hexadecimal
  std::chrono::system_clock::time_point notBefore;
  std::chrono::system_clock::time_point notAfter;
  // True when the basic-constraints extension is present and says CA (a certificate without
  // the extension is no CA).
  bool isCA = false;
  std::vector<std::string> dnsNames;  // subject alternative names of type DNS
};

// Parses one DER certificate; trailing bytes are an error. Errors (Kind::InvalidInput) carry
// OpenSSL's reason.
base::Result<Certificate> parseCertificate(ByteView der);

enum class KeyType { RSA, EC, Ed25519, X448, X25519, Other };

// "RSA", "EC", "Ed25519", "X448", "X25519", "unknown".
std::string_view keyTypeName(KeyType type);

// A private key held as its PKCS#8 DER form (wiped on destruction), with its type.
struct PrivateKey {
  KeyType type = KeyType::Other;
  Bytes pkcs8;

  PrivateKey() = default;
  PrivateKey(KeyType t, Bytes der) : type(t), pkcs8(std::move(der)) {}
  PrivateKey(const PrivateKey&) = default;
  PrivateKey(PrivateKey&&) noexcept = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  PrivateKey& operator=(PrivateKey&&) noexcept = default;
  ~PrivateKey();

  // True for the types that can sign a TLS handshake: RSA, EC, Ed25519.
  bool canSign() const { return type == KeyType::RSA || type == KeyType::EC || type == KeyType::Ed25519; }
};

// Parsers of the DER forms of private keys; each accepts only its own form and fails
// (Kind::InvalidInput) on anything else, including trailing bytes.
base::Result<PrivateKey> parsePkcs1PrivateKey(ByteView der);  // RSAPrivateKey
base::Result<PrivateKey> parseEcPrivateKey(ByteView der);     // SEC 1 ECPrivateKey
base::Result<PrivateKey> parsePkcs8PrivateKey(ByteView der);  // PrivateKeyInfo, any type

// The DER forms for PEM blocks: PKCS#1 of an RSA key, SEC 1 of an EC key (errors for other
// types).
base::Result<Bytes> marshalPkcs1PrivateKey(const PrivateKey& key);
base::Result<Bytes> marshalEcPrivateKey(const PrivateKey& key);

// The raw 32 (Ed25519) or 56 (X448) private-key bytes of such a key; errors for other types.
base::Result<Bytes> rawPrivateKey(const PrivateKey& key);

// The SubjectPublicKeyInfo DER of the key's public half.
base::Result<Bytes> publicKeyInfo(const PrivateKey& key);

// True when `key` is the private half of the certificate's public key.
base::Result<bool> keyMatchesCertificate(const PrivateKey& key, ByteView certificateDer);

}  // namespace zrk::crypto
