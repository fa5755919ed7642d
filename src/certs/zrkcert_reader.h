#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "certs/certificate.h"
#include "certs/container.h"
#include "certs/open_container.h"
#include "crypto/pem.h"
#include "global/io_handler.h"
#include "identity/identifier.h"

namespace zrk::logging {
class Entry;
}  // namespace zrk::logging

namespace zrk::certs {

// The ZRK certificate reader: finds the newest certificate among the containers ("*.zrkc")
// in the folder "zrkcerts" of the configuration folder.
class ZRKCertReader {
 public:
  virtual ~ZRKCertReader() = default;

  // The certificate whose leaf stays valid longest, or nothing when no container in the
  // folder opens (an empty or missing folder included, without any log line). A file that
  // cannot be read or opened is logged at error level and skipped. The result is cached:
  // while the cached leaf is still valid the folder is not scanned again. Expired
  // certificates found in the folder are returned like any other. Thread-safe.
  virtual std::optional<TLSCertificate> GetNewest() = 0;
};

namespace zrkcert {

using Reader = ZRKCertReader;
using certs::UnmarshalZRKCertificate;
using certs::UnmarshalZRKCertificateData;
using certs::ZRKCertificate;
using certs::ZRKCertificateData;

// Collaborators that tests and tools replace.
struct ReaderOptions {
  // The configuration folder; DefaultZRKConfigDirectory() when empty.
  std::function<std::filesystem::path()> configDir;
  // The clock the cache is checked against; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

// A reader over `ioHandler` (its Glob and ReadFile operations) with the data centre's keys as
// base64 texts and the installation's identifier. `logger` may be null (nothing is logged).
std::shared_ptr<Reader> New(std::shared_ptr<logging::Entry> logger, std::string signaturePublicKey,
                            std::string encryptionPublicKey, global::IOHandler ioHandler,
                            std::shared_ptr<identity::Identifier> identifier, ReaderOptions options = {});

// The TLS certificate of PEM blocks in this reader's manner, blocks walked in order:
// "CERTIFICATE" is parsed as X.509 ("konnte bei <name> kein x509 Zertifikat erstellen: ...");
// a CA certificate joins the chain, a non-CA one becomes the server certificate (a later one
// replaces it). "PRIVATE KEY" and "RSA PRIVATE KEY" hold PKCS#1 RSA keys ("konnte PKCS1
// Private Key in <name> nicht parsen: ...", "konnte RSA Private Key in <name> nicht parsen:
// ..."), "EC PRIVATE KEY" a SEC 1 key ("konnte EC Private Key in <name> nicht parsen: ...");
// a later key replaces an earlier one; other blocks are skipped. Then: "kein Private Key in
// <name> gefunden", "kein Server-Zertifikat (non-CA) in <name> gefunden", "private Key Type
// <type> in <name> implementiert nicht crypto.Signer". The chain is the server certificate
// followed by the CA certificates in block order; the key is not checked against it.
base::Result<TLSCertificate> tlsCertificateFromPemBlocks(const std::vector<crypto::PemBlock>& blocks,
                                                         std::string_view name);

// Opens one container as this reader does: openContainer, the PKCS#12 archive (empty
// password) as PEM blocks ("konnte bei <name> PEM Daten nicht lesen: ..."), then
// tlsCertificateFromPemBlocks.
base::Result<TLSCertificate> OpenZRKCertificate(crypto::ByteView container, std::string_view name,
                                                const DataCentreKeys& keys, identity::Identifier& identifier,
                                                const std::filesystem::path& configDir);

}  // namespace zrkcert
}  // namespace zrk::certs
