#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "certs/container.h"
#include "certs/open_container.h"
#include "crypto/bytes.h"
#include "crypto/ed25519.h"

namespace zrk::certs {

// The data centre's private keys, for the operator's tools and for tests; the installer
// itself never seals.
struct DataCentrePrivateKeys {
  crypto::Ed25519KeyPair signature;  // signs the inner document
  crypto::Bytes encryption;          // X448 private key, 56 bytes; authenticates the sender

  DataCentrePrivateKeys() = default;
  DataCentrePrivateKeys(const DataCentrePrivateKeys&) = default;
  DataCentrePrivateKeys& operator=(const DataCentrePrivateKeys&) = default;
  ~DataCentrePrivateKeys();

  // The public halves as the readers take them (base64 texts).
  base::Result<DataCentreKeys> publicKeys() const;
};

// The keys of two PEM texts holding one PKCS#8 "PRIVATE KEY" block each: an Ed25519 key and
// an X448 key. Errors (Kind::InvalidInput): "keine PRIVATE KEY im Signaturschlüssel gefunden"
// (or "... im Verschlüsselungsschlüssel ..."), the key parser's error, or "Signaturschlüssel
// ist kein Ed25519-Schlüssel" / "Verschlüsselungsschlüssel ist kein X448-Schlüssel".
base::Result<DataCentrePrivateKeys> loadDataCentreKeys(std::string_view signaturePem, std::string_view encryptionPem);

// What sealContainer puts into a container besides the archive.
struct SealOptions {
  std::uint32_t version = kContainerVersion;
  crypto::Bytes aad;
  crypto::Bytes info;
};

// A container of `pkcs12` (the archive as it is; the readers open it with the empty
// password) for the installation whose HPKE public key is `receiverPublicKey` (56 bytes; from
// unmaskActivationKey or installationKeyPair): HPKE in authenticated mode with the data
// centre's encryption key, the inner document signed with its signature key.
base::Result<crypto::Bytes> sealContainer(const DataCentrePrivateKeys& keys, crypto::ByteView receiverPublicKey,
                                          crypto::ByteView pkcs12, const SealOptions& options = {});

}  // namespace zrk::certs
