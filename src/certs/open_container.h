#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "certs/certificate.h"
#include "crypto/pem.h"
#include "crypto/bytes.h"
#include "identity/identifier.h"
#include "zorb/hpke.h"

namespace zrk::certs {

// The data centre's public keys as the build settings hold them, in standard base64: the
// Ed25519 signature key (32 bytes, 44 characters) and the X448 encryption key (56 bytes, 76
// characters).
struct DataCentreKeys {
  std::string signaturePublicKey;
  std::string encryptionPublicKey;
};

// Which reader opens a container; the readers word the version failure differently.
enum class ContainerReaderKind { ZRKCert, VRIX };

// The installation's HPKE key pair: DeriveKeyPair of the first 56 bytes of its crypto
// identifier (a shorter identifier fails with the derivation's size error).
base::Result<zorb::KeyPair> installationKeyPair(crypto::ByteView cryptoId);

// Opens one container and returns its plaintext, the PKCS#12 archive. `name` only appears in
// messages. In this order:
//   outer layer  "konnte <name> Datei nicht deserialisieren (äußere Schicht): <cause>"
//   key text     "konnte für <name> rz public Key nicht von base64 dekodieren: <cause>"
//   signature    "signatur von <name> ist nicht korrekt" (Kind::Signature)
//   inner layer  "konnte <name> Datei nicht deserialisieren (innere Schicht): <cause>"
//   version      "ZRKCert Container Version '<v>' stimmt bei <name> nicht" or
//                "vRIX Version stimmt bei <name> nicht"
//   identity     the Identifier's error as it is (CryptoID of `configDir`)
//   key pair     "konnte keinen HPKE Schlüssel erstellen: <cause>"
//   record       "konnte Encryption Result für <name> nicht deserialisieren: <cause>"
//   key text     "konnte für <name> rz public Key nicht von base64 dekodieren: <cause>"
//   decryption   "konnte <name> nicht entschlüsseln: <cause>"
// The sender key of the decryption is always the data centre's key, never the record's own
// SenderPK.
base::Result<crypto::Bytes> openContainer(crypto::ByteView container, std::string_view name, const DataCentreKeys& keys,
                                          identity::Identifier& identifier, const std::filesystem::path& configDir,
                                          ContainerReaderKind kind);

// A reader's rule for turning the PEM blocks of a container's archive into its certificate.
using PemBlocksToCertificate = base::Result<TLSCertificate> (*)(const std::vector<crypto::PemBlock>& blocks,
                                                                std::string_view name);

// Opens one container as openContainer does, converts its PKCS#12 archive (empty password)
// into PEM blocks ("konnte bei <name> PEM Daten nicht lesen: <cause>") and those with the
// reader's `toCertificate`. The archive and the blocks are wiped afterwards.
base::Result<TLSCertificate> openContainerCertificate(crypto::ByteView container, std::string_view name,
                                                      const DataCentreKeys& keys, identity::Identifier& identifier,
                                                      const std::filesystem::path& configDir,
                                                      ContainerReaderKind kind, PemBlocksToCertificate toCertificate);

}  // namespace zrk::certs
