#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "certs/certificate.h"
#include "certs/container.h"
#include "certs/open_container.h"
#include "crypto/pem.h"
#include "identity/identifier.h"

namespace zrk::logging {
class Entry;
}  // namespace zrk::logging

namespace zrk::certs::vrix {

// The container layers under the names this reader gives them; the format is the one of
// container.h (the inner document's bytes are in `VrixData`).
using vRIX = ZRKCertificate;
using vRIXData = ZRKCertificateData;
inline base::Result<vRIX> UnmarshalVRIX(crypto::ByteView data) { return UnmarshalZRKCertificate(data); }
inline base::Result<vRIXData> UnmarshalVRIXData(crypto::ByteView data) { return UnmarshalZRKCertificateData(data); }

// The vRIX reader: opens containers held in memory and computes the installation's
// activation key.
class Reader {
 public:
  virtual ~Reader() = default;

  // Opens one container; `name` appears only in messages. Errors: those of openContainer
  // (with "vRIX Version stimmt bei <name> nicht" for a wrong version) and of
  // tlsCertificateFromPemBlocks.
  virtual base::Result<TLSCertificate> ReadVRIX(std::span<const std::uint8_t> data, std::string_view name) = 0;

  // The activation key (activation_key.h) of the installation's public key, with a fresh pad
  // on every call. The identifier's error comes back as it is; a failed key derivation or
  // random source is logged and reported as "konnte keinen Schlüssel erstellen".
  virtual base::Result<std::string> GetPublicKey() = 0;
};

// Collaborators that tests and tools replace.
struct ReaderOptions {
  // The configuration folder; DefaultZRKConfigDirectory() when empty.
  std::function<std::filesystem::path()> configDir;
  // The source of the activation key's pad; the cryptographic random source when empty.
  std::function<base::Result<void>(std::span<std::uint8_t>)> fillRandom;
};

// The process's one vRIX reader. The first call creates it from its arguments; every later
// call returns that reader and ignores them. `logger` may be null; the reader logs with the
// field "context" = "vRIX".
std::shared_ptr<Reader> GetReader(std::shared_ptr<logging::Entry> logger, std::string signaturePublicKey,
                                  std::string encryptionPublicKey, std::shared_ptr<identity::Identifier> identifier);

// A reader of its own, outside the process's one (tools and tests).
std::shared_ptr<Reader> NewReader(std::shared_ptr<logging::Entry> logger, std::string signaturePublicKey,
                                  std::string encryptionPublicKey, std::shared_ptr<identity::Identifier> identifier,
                                  ReaderOptions options = {});

// The TLS certificate of PEM blocks in this reader's manner: all blocks, in order, as one PEM
// text loaded as chain and key at once (crypto::loadX509KeyPair: the chain is every
// certificate in order, the key is the first private-key block and must belong to the first
// certificate; failure "konnte bei <name> kein TLS Zertifikat erstellen: ..."); the leaf is
// the first non-CA certificate ("konnte bei <name> kein x509 Zertifikat erstellen: ...",
// "kein Server-Zertifikat (non-CA) in <name> gefunden").
base::Result<TLSCertificate> tlsCertificateFromPemBlocks(const std::vector<crypto::PemBlock>& blocks,
                                                         std::string_view name);

}  // namespace zrk::certs::vrix
