#include "certs/seal.h"

#include <fmt/format.h>

#include "crypto/codec.h"
#include "crypto/pem.h"
#include "crypto/x448.h"
#include "crypto/x509.h"
#include "zorb/hpke.h"

namespace zrk::certs {

namespace {

base::Error invalid(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

// The raw private key of the first "PRIVATE KEY" block of `pem`, which must be of `type`.
base::Result<crypto::Bytes> rawKeyOf(std::string_view pem, crypto::KeyType type, std::string_view role,
                                     std::string_view typeName) {
  for (auto& block : crypto::pemDecodeAll(pem)) {
    if (block.type != "PRIVATE KEY") continue;
    auto key = crypto::parsePkcs8PrivateKey(block.bytes);
    crypto::wipe(block.bytes);
    if (!key) return base::fail(key.error());
    if (key->type != type) return base::fail(invalid(fmt::format("{} ist kein {}-Schlüssel", role, typeName)));
    return crypto::rawPrivateKey(*key);
  }
  return base::fail(invalid(fmt::format("keine PRIVATE KEY im {} gefunden", role)));
}

}  // namespace

DataCentrePrivateKeys::~DataCentrePrivateKeys() { crypto::wipe(encryption); }

base::Result<DataCentreKeys> DataCentrePrivateKeys::publicKeys() const {
  auto encryptionPair = crypto::x448KeyPairFromPrivate(encryption);
  if (!encryptionPair) return base::fail(encryptionPair.error());
  return DataCentreKeys{crypto::base64Encode(signature.publicKey), crypto::base64Encode(encryptionPair->publicKey)};
}

base::Result<DataCentrePrivateKeys> loadDataCentreKeys(std::string_view signaturePem, std::string_view encryptionPem) {
  auto signatureSeed = rawKeyOf(signaturePem, crypto::KeyType::Ed25519, "Signaturschlüssel", "Ed25519");
  if (!signatureSeed) return base::fail(signatureSeed.error());
  auto encryption = rawKeyOf(encryptionPem, crypto::KeyType::X448, "Verschlüsselungsschlüssel", "X448");
  if (!encryption) return base::fail(encryption.error());
  auto signature = crypto::ed25519KeyPairFromSeed(*signatureSeed);
  crypto::wipe(*signatureSeed);
  if (!signature) return base::fail(signature.error());
  DataCentrePrivateKeys keys;
  keys.signature = *signature;
  keys.encryption = std::move(*encryption);
  return keys;
}

base::Result<crypto::Bytes> sealContainer(const DataCentrePrivateKeys& keys, crypto::ByteView receiverPublicKey,
                                          crypto::ByteView pkcs12, const SealOptions& options) {
  auto sealed = zorb::EncryptAuth(zorb::kDefaultSuite, receiverPublicKey, keys.encryption, pkcs12, options.aad,
                                  options.info);
  if (!sealed) return base::fail(sealed.error());
  ZRKCertificateData inner{sealed->MarshalBinary(), options.version};
  ZRKCertificate outer;
  outer.VrixData = inner.MarshalBinary();
  auto signature = crypto::ed25519Sign(keys.signature, outer.VrixData);
  if (!signature) return base::fail(signature.error());
  outer.Signature.assign(signature->begin(), signature->end());
  return outer.MarshalBinary();
}

}  // namespace zrk::certs
