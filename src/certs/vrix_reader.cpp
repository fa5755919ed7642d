#include "certs/vrix_reader.h"

#include <mutex>

#include <fmt/format.h>

#include "certs/activation_key.h"
#include "crypto/pkcs12.h"
#include "crypto/random.h"
#include "crypto/tls_key_pair.h"
#include "global/folders.h"
#include "logging/logger.h"

namespace zrk::certs::vrix {

namespace {

base::Error keyCreationError() { return base::Error("konnte keinen Schlüssel erstellen"); }

class MemoryContainerReader final : public Reader {
 public:
  MemoryContainerReader(std::shared_ptr<logging::Entry> logger, DataCentreKeys keys,
                        std::shared_ptr<identity::Identifier> identifier, ReaderOptions options)
      : logger_(logger ? logger->withField("context", "vRIX") : nullptr),
        keys_(std::move(keys)),
        idProvider_(std::move(identifier)),
        options_(std::move(options)) {
    if (!options_.configDir) options_.configDir = [] { return global::DefaultZRKConfigDirectory(); };
    if (!options_.fillRandom) options_.fillRandom = [](std::span<std::uint8_t> out) { return crypto::fillRandom(out); };
  }

  base::Result<TLSCertificate> ReadVRIX(std::span<const std::uint8_t> data, std::string_view name) override {
    std::lock_guard lock(mu_);
    return openContainerCertificate(data, name, keys_, *idProvider_, options_.configDir(), ContainerReaderKind::VRIX,
                                    tlsCertificateFromPemBlocks);
  }

  base::Result<std::string> GetPublicKey() override {
    std::lock_guard lock(mu_);
    auto cryptoId = idProvider_->CryptoID(options_.configDir());
    if (!cryptoId) return base::fail(cryptoId.error());
    auto keyPair = installationKeyPair(*cryptoId);
    crypto::wipe(*cryptoId);
    if (!keyPair) {
      if (logger_) logger_->withError(keyPair.error())->error("konnte keinen Schlüssel erstellen");
      return base::fail(keyCreationError());
    }
    crypto::Bytes pad(keyPair->PublicKey.size());
    if (auto filled = options_.fillRandom(pad); !filled) {
      if (logger_) logger_->withError(filled.error())->error("konnte keinen Schlüssel erstellen");
      return base::fail(keyCreationError());
    }
    return maskPublicKey(keyPair->PublicKey, pad);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<logging::Entry> logger_;
  DataCentreKeys keys_;
  std::shared_ptr<identity::Identifier> idProvider_;
  ReaderOptions options_;
};

}  // namespace

std::shared_ptr<Reader> NewReader(std::shared_ptr<logging::Entry> logger, std::string signaturePublicKey,
                                  std::string encryptionPublicKey, std::shared_ptr<identity::Identifier> identifier,
                                  ReaderOptions options) {
  return std::make_shared<MemoryContainerReader>(
      std::move(logger), DataCentreKeys{std::move(signaturePublicKey), std::move(encryptionPublicKey)},
      std::move(identifier), std::move(options));
}

std::shared_ptr<Reader> GetReader(std::shared_ptr<logging::Entry> logger, std::string signaturePublicKey,
                                  std::string encryptionPublicKey, std::shared_ptr<identity::Identifier> identifier) {
  static std::once_flag once;
  static std::shared_ptr<Reader> reader;
  std::call_once(once, [&] {
    reader = NewReader(std::move(logger), std::move(signaturePublicKey), std::move(encryptionPublicKey),
                       std::move(identifier));
  });
  return reader;
}

base::Result<TLSCertificate> tlsCertificateFromPemBlocks(const std::vector<crypto::PemBlock>& blocks,
                                                         std::string_view name) {
  std::string text;
  for (const auto& block : blocks) text += crypto::pemEncode(block);
  auto pair = crypto::loadX509KeyPair(text, text);
  crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!pair) return base::fail(base::wrap(fmt::format("konnte bei {} kein TLS Zertifikat erstellen", name), pair.error()));

  for (const auto& block : blocks) {
    if (block.type != "CERTIFICATE") continue;
    auto cert = crypto::parseCertificate(block.bytes);
    if (!cert) return base::fail(base::wrap(fmt::format("konnte bei {} kein x509 Zertifikat erstellen", name), cert.error()));
    if (cert->isCA) continue;
    TLSCertificate result;
    result.Certificate = std::move(pair->chain);
    result.PrivateKey = std::move(pair->key);
    result.Leaf = std::move(*cert);
    return result;
  }
  return base::fail(
      base::Error(fmt::format("kein Server-Zertifikat (non-CA) in {} gefunden", name), {base::Kind::InvalidInput}));
}

}  // namespace zrk::certs::vrix
