/*
 * Picks the TLS certificate with the latest expiry out of a folder of container files and keeps it
 * in memory until it expires. New() builds the folder reader; GetNewest() reads the files and
 * passes their bytes to OpenZRKCertificate, which gives openContainerCertificate the function that
 * turns PEM blocks into leaf, chain and key. After construction GetNewest assigns just the cached
 * certificate, and it holds the mutex from start to end to guard it.
 */
#include "certs/zrkcert_reader.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "crypto/pkcs12.h"
#include "global/folders.h"
#include "global/utf8_path.h"
#include "logging/logger.h"

namespace zrk::certs::zrkcert {

namespace {

class ContainerFolderReader final : public Reader {
 public:
  ContainerFolderReader(std::shared_ptr<logging::Entry> logger, DataCentreKeys keys, global::IOHandler ioHandler,
                        std::shared_ptr<identity::Identifier> identifier, ReaderOptions options)
      : logger_(std::move(logger)),
        keys_(std::move(keys)),
        ioHandler_(std::move(ioHandler)),
        identifier_(std::move(identifier)),
        options_(std::move(options)) {
    // Both callbacks are filled in here because GetNewest calls them without a check, and calling
    // an empty std::function throws std::bad_function_call.
    if (!options_.configDir) options_.configDir = [] { return global::DefaultZRKConfigDirectory(); };
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  }

  std::optional<TLSCertificate> GetNewest() override {
    // Held across the whole scan, file reads included, so concurrent callers wait and can then use
    // the filled cache. std::mutex is not recursive: the configDir and now callbacks run under it
    // and must not call GetNewest on the same reader.
    std::lock_guard lock(mu_);
    // Strictly later than now: a leaf whose notAfter equals the current time causes a new scan.
    if (cachedCert_ && cachedCert_->Leaf.notAfter > options_.now()) {
      log(logging::Level::Debug, "ZRK-Zertifikat aus Cache verwendet");
      return cachedCert_;
    }
    const std::filesystem::path configDir = options_.configDir();
    // Built with the platform's separator, so the matches name their folder as the system does.
    auto files = ioHandler_.Glob(global::utf8Of(configDir / "zrkcerts" / "*.zrkc"));
    if (!files || files->empty()) return std::nullopt;
    // Sorting makes the outcome independent of the order Glob delivers. Together with the strict
    // comparison below, of two leaves with the same notAfter the one whose path sorts first wins.
    std::sort(files->begin(), files->end(),
              [](const auto& a, const auto& b) { return global::utf8Of(a) < global::utf8Of(b); });

    std::optional<TLSCertificate> newest;
    for (const auto& path : *files) {
      const std::string shown = global::utf8Of(path);
      log(logging::Level::Debug, fmt::format("Prüfung der ZRK-zertifikatsdatei: {}", shown));
      auto bytes = ioHandler_.ReadFile(path);
      if (!bytes) {
        log(logging::Level::Error,
            fmt::format("ZRK-Zertifikatsdatei {} konnte nicht gelesen werden: {}", shown, bytes.error().text()));
        continue;
      }
      auto cert = OpenZRKCertificate(*bytes, global::utf8Of(path.filename()), keys_, *identifier_, configDir);
      if (!cert) {
        log(logging::Level::Error, fmt::format("ZRK-Zertifikatsdatei {} Fehler: {}", shown, cert.error().text()));
        continue;
      }
      // Leaves ending in March, June and May, in path order, set newest twice, at March and at
      // June; May is not later and is dropped.
      if (!newest || cert->Leaf.notAfter > newest->Leaf.notAfter) {
        newest = std::move(*cert);
        log(logging::Level::Debug, fmt::format("Setze {} als ZRK-Zertifikat", shown));
      }
    }
    if (!newest) return std::nullopt;
    // An expired result is stored too, but then the check at the top fails and the next call scans
    // again. When no file opens, this line is not reached and the previous entry stays.
    cachedCert_ = newest;
    return newest;
  }

 private:
  void log(logging::Level level, std::string_view text) const {
    if (logger_) logger_->log(level, text);
  }

  std::mutex mu_;
  std::shared_ptr<logging::Entry> logger_;
  DataCentreKeys keys_;
  global::IOHandler ioHandler_;
  std::shared_ptr<identity::Identifier> identifier_;
  ReaderOptions options_;
  std::optional<TLSCertificate> cachedCert_;
};

}  // namespace

std::shared_ptr<Reader> New(std::shared_ptr<logging::Entry> logger, std::string signaturePublicKey,
                            std::string encryptionPublicKey, global::IOHandler ioHandler,
                            std::shared_ptr<identity::Identifier> identifier, ReaderOptions options) {
  return std::make_shared<ContainerFolderReader>(
      std::move(logger), DataCentreKeys{std::move(signaturePublicKey), std::move(encryptionPublicKey)},
      std::move(ioHandler), std::move(identifier), std::move(options));
}

base::Result<TLSCertificate> tlsCertificateFromPemBlocks(const std::vector<crypto::PemBlock>& blocks,
                                                         std::string_view name) {
  std::optional<crypto::Certificate> server;
  std::vector<crypto::Bytes> caChain;
  std::optional<crypto::PrivateKey> key;

  // The key forms differ just in the parse function and in the word used in the error text, so
  // both are parameters.
  auto parseKey = [&](const crypto::PemBlock& block, auto parser, std::string_view form) -> base::Result<void> {
    auto parsed = parser(block.bytes);
    if (!parsed) return base::fail(base::wrap(fmt::format("konnte {} Private Key in {} nicht parsen", form, name), parsed.error()));
    key = std::move(*parsed);
    return {};
  };

  for (const auto& block : blocks) {
    // Starts out as success, so certificates and block types without a branch pass the check at
    // the end of the loop body; a key branch overwrites it.
    base::Result<void> step;
    if (block.type == "CERTIFICATE") {
      auto cert = crypto::parseCertificate(block.bytes);
      if (!cert) return base::fail(base::wrap(fmt::format("konnte bei {} kein x509 Zertifikat erstellen", name), cert.error()));
      if (cert->isCA) {
        caChain.push_back(cert->der);
      } else {
        server = std::move(*cert);
      }
    } else if (block.type == "PRIVATE KEY") {
      step = parseKey(block, crypto::parsePkcs1PrivateKey, "PKCS1");
    } else if (block.type == "EC PRIVATE KEY") {
      step = parseKey(block, crypto::parseEcPrivateKey, "EC");
    } else if (block.type == "RSA PRIVATE KEY") {
      step = parseKey(block, crypto::parsePkcs1PrivateKey, "RSA");
    }
    if (!step) return base::fail(step.error());
  }

  // Checked after the walk because key and certificates may come in any order.
  if (!key) return base::fail(base::Error(fmt::format("kein Private Key in {} gefunden", name), {base::Kind::InvalidInput}));
  if (!server) {
    return base::fail(
        base::Error(fmt::format("kein Server-Zertifikat (non-CA) in {} gefunden", name), {base::Kind::InvalidInput}));
  }
  if (!key->canSign()) {
    return base::fail(base::Error(fmt::format("private Key Type {} in {} implementiert nicht crypto.Signer",
                                              crypto::keyTypeName(key->type), name),
                                  {base::Kind::InvalidInput}));
  }
  TLSCertificate result;
  // Copied, not moved, because server still needs its der when it becomes the Leaf below. A server
  // S with CA blocks A and B gives the list S, A, B.
  result.Certificate.push_back(server->der);
  for (auto& der : caChain) result.Certificate.push_back(std::move(der));
  result.PrivateKey = std::move(*key);
  result.Leaf = std::move(*server);
  return result;
}

base::Result<TLSCertificate> OpenZRKCertificate(crypto::ByteView container, std::string_view name,
                                                const DataCentreKeys& keys, identity::Identifier& identifier,
                                                const std::filesystem::path& configDir) {
  return openContainerCertificate(container, name, keys, identifier, configDir, ContainerReaderKind::ZRKCert,
                                  tlsCertificateFromPemBlocks);
}

}  // namespace zrk::certs::zrkcert
