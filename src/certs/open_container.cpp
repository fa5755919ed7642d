/*
 * Opens a sealed container in stages, each working on the output of the one before, and stops at
 * the first error. openContainer decodes the outer layer, verifies it, decodes the inner layer and
 * decrypts its record with a key derived from the installation's identifier.
 * openContainerCertificate builds on it and turns the plaintext archive into PEM blocks and these
 * into a certificate through the reader's callback. Buffers with secret content are wiped as soon
 * as the next stage has used them, before its result is checked.
 */
#include "certs/open_container.h"

#include <algorithm>

#include <fmt/format.h>

#include "certs/container.h"
#include "crypto/codec.h"
#include "crypto/ed25519.h"
#include "crypto/pkcs12.h"
#include "zorb/encryption_result.h"

namespace zrk::certs {

namespace {

// Both data centre keys share this text, so the message alone does not tell which of them was
// malformed.
base::Error keyTextError(std::string_view name, base::Error cause) {
  return base::wrap(fmt::format("konnte für {} rz public Key nicht von base64 dekodieren", name), std::move(cause));
}

base::Error versionError(ContainerReaderKind kind, std::uint32_t version, std::string_view name) {
  std::string text = kind == ContainerReaderKind::ZRKCert
                         ? fmt::format("ZRKCert Container Version '{}' stimmt bei {} nicht", version, name)
                         : fmt::format("vRIX Version stimmt bei {} nicht", name);
  return base::Error(std::move(text), {base::Kind::InvalidInput});
}

}  // namespace

base::Result<zorb::KeyPair> installationKeyPair(crypto::ByteView cryptoId) {
  // The minimum keeps first() within the view, as asking for more bytes than it holds is undefined
  // behaviour. A short identifier goes on at its own length and is refused by the derivation.
  return zorb::DeriveKeyPair(cryptoId.first(std::min(cryptoId.size(), zorb::kX448SeedSize)));
}

base::Result<crypto::Bytes> openContainer(crypto::ByteView container, std::string_view name, const DataCentreKeys& keys,
                                          identity::Identifier& identifier, const std::filesystem::path& configDir,
                                          ContainerReaderKind kind) {
  auto outer = UnmarshalZRKCertificate(container);
  if (!outer) {
    return base::fail(base::wrap(fmt::format("konnte {} Datei nicht deserialisieren (äußere Schicht)", name), outer.error()));
  }
  auto signatureKey = crypto::base64Decode(keys.signaturePublicKey);
  if (!signatureKey) return base::fail(keyTextError(name, signatureKey.error()));
  // The signature covers the inner document's bytes exactly as received, so it is checked on them
  // and not on a re-encoded form. Nothing inside VrixData is parsed before this check has passed.
  if (!crypto::ed25519Verify(*signatureKey, outer->VrixData, outer->Signature)) {
    return base::fail(base::Error(fmt::format("signatur von {} ist nicht korrekt", name), {base::Kind::Signature}));
  }
  auto inner = UnmarshalZRKCertificateData(outer->VrixData);
  if (!inner) {
    return base::fail(base::wrap(fmt::format("konnte {} Datei nicht deserialisieren (innere Schicht)", name), inner.error()));
  }
  // A missing or null version was decoded as 0 and is therefore refused here too.
  if (inner->Version != kContainerVersion) return base::fail(versionError(kind, inner->Version, name));

  auto cryptoId = identifier.CryptoID(configDir);
  if (!cryptoId) return base::fail(cryptoId.error());
  auto keyPair = installationKeyPair(*cryptoId);
  // Wiped before the result is looked at, so a failed derivation does not leave the identifier in
  // memory.
  crypto::wipe(*cryptoId);
  if (!keyPair) return base::fail(base::wrap("konnte keinen HPKE Schlüssel erstellen", keyPair.error()));

  auto record = zorb::UnmarshalBinaryEncryptionResult(inner->EncryptionResult);
  if (!record) {
    return base::fail(base::wrap(fmt::format("konnte Encryption Result für {} nicht deserialisieren", name), record.error()));
  }
  auto senderKey = crypto::base64Decode(keys.encryptionPublicKey);
  if (!senderKey) return base::fail(keyTextError(name, senderKey.error()));

  zorb::HPKEScheme scheme{zorb::kDefaultSuite, keyPair->PrivateKey};
  // The record brings the ciphertext and its parameters, while the private key comes from this
  // installation and the sender key from the settings. A container sealed for another installation
  // or by another sender therefore fails here.
  auto plaintext = scheme.Decrypt(record->Cipher, record->AAD, record->Info, record->EncapsulatedKey, *senderKey,
                                  record->ReceiverPK);
  if (!plaintext) return base::fail(base::wrap(fmt::format("konnte {} nicht entschlüsseln", name), plaintext.error()));
  return plaintext;
}

base::Result<TLSCertificate> openContainerCertificate(crypto::ByteView container, std::string_view name,
                                                      const DataCentreKeys& keys, identity::Identifier& identifier,
                                                      const std::filesystem::path& configDir,
                                                      ContainerReaderKind kind, PemBlocksToCertificate toCertificate) {
  auto archive = openContainer(container, name, keys, identifier, configDir, kind);
  if (!archive) return base::fail(archive.error());
  auto blocks = crypto::pkcs12ToPem(*archive, "");
  // This comes before the error check so that the archive is cleared on both paths.
  crypto::wipe(*archive);
  if (!blocks) return base::fail(base::wrap(fmt::format("konnte bei {} PEM Daten nicht lesen", name), blocks.error()));
  auto cert = toCertificate(*blocks, name);
  // The blocks may hold the private key, so they are cleared whether or not the callback
  // succeeded. A certificate returned by `toCertificate` must own its bytes, because the blocks
  // are gone once this function returns.
  for (auto& block : *blocks) crypto::wipe(block.bytes);
  return cert;
}

}  // namespace zrk::certs
