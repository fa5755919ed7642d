#include "identity/identifier.h"

#include <mutex>

#include <zrk/settings.h>

#include "crypto/codec.h"
#include "crypto/hmac.h"
#include "identity/id_provider.h"
#include "identity/seed_file.h"
#include "logging/logger.h"
#include "platform/registry.h"

namespace zrk::identity {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One lock for every provider of the process: identifiers and the seed file are computed
// and touched by one caller at a time.
std::mutex& processLock() {
  static std::mutex lock;
  return lock;
}

class idProvider final : public Identifier {
 public:
  idProvider(std::shared_ptr<logging::Entry> logger, bool seedCreationEnabled, ProviderDeps deps)
      : mu(processLock()),
        seedFile(deps.ioHandler, std::move(logger), deps.now ? deps.now : BinaryTime::localNow),
        seedCreationEnabled(seedCreationEnabled),
        machineGuid_(deps.machineGuid ? deps.machineGuid : [] { return platform::registry::machineGuid(); }),
        ioHandler_(deps.ioHandler) {}

  base::Result<Bytes> CryptoID(const std::filesystem::path& folder) override {
    std::lock_guard guard(mu);
    seedFile.Path = folder / kSeedFileName;
    std::array<std::uint8_t, settings::cryptoAppConstant.size()> salt{};
    std::copy(settings::cryptoAppConstant.begin(), settings::cryptoAppConstant.end(), salt.begin());
    auto id = getInstanceID(salt);
    crypto::wipe(salt);
    // The installation's key pair is derived from it: only from a seed that survives a crash.
    if (auto onDisk = awaitSeedOnDisk(); id && !onDisk) {
      crypto::wipe(*id);
      return base::fail(onDisk.error());
    }
    return id;
  }

  base::Result<std::string> InstanceID(const std::filesystem::path& folder) override {
    std::lock_guard guard(mu);
    seedFile.Path = folder / kSeedFileName;
    auto id = getInstanceID(global::bytesOf(kInstanceIdSalt));
    if (!id) return base::fail(id.error());
    std::string text = crypto::base32Encode(*id);
    crypto::wipe(*id);
    return text.substr(0, 16);
  }

  base::Result<bool> IsSeedValid(const std::filesystem::path& folder) override {
    auto summary = readSummary(folder);
    if (!summary) {
      if (base::is(summary.error(), base::Kind::NotExist) || base::is(summary.error(), base::Kind::InvalidInput)) {
        return false;
      }
      return base::fail(summary.error());
    }
    return summary->signatureValid;
  }

  base::Result<std::chrono::system_clock::time_point> SeedCreated(const std::filesystem::path& folder) override {
    auto summary = readSummary(folder);
    if (!summary) return base::fail(summary.error());
    if (!summary->signatureValid) return base::fail(base::Error("die Signatur der Seed-Datei stimmt nicht überein"));
    if (!summary->created) return base::fail(base::Error("seed file has no creation time"));
    return summary->created->timePoint();
  }

  base::Result<std::chrono::system_clock::time_point> SeedLastMod(const std::filesystem::path& folder) override {
    std::lock_guard guard(mu);
    auto info = ioHandler_.Stat(folder / kSeedFileName);
    if (!info) return base::fail(info.error());
    return info->modTime;
  }

 private:
  // The read-only look at the seed file behind IsSeedValid and SeedCreated.
  base::Result<SeedFileSummary> readSummary(const std::filesystem::path& folder) {
    std::lock_guard guard(mu);
    auto bytes = ioHandler_.ReadFile(folder / kSeedFileName);
    if (!bytes) return base::fail(bytes.error());
    auto summary = summarizeSeedFile(*bytes);
    crypto::wipe(*bytes);
    return summary;
  }

  base::Result<Bytes> getInstanceID(std::span<const std::uint8_t> salt) {
    auto guid = machineGuid_();
    if (!guid) return base::fail(base::wrap("konnte machine ID nicht erzeugen", guid.error()));
    auto keyed = crypto::hmacSha256(global::bytesOf(*guid), salt);
    if (!keyed) return base::fail(base::wrap("konnte machine ID nicht erzeugen", keyed.error()));
    std::string machineId = crypto::hexEncode(*keyed);
    auto decoded = crypto::hexDecode(machineId);
    if (!decoded) return base::fail(base::wrap("konnte machine ID nicht dekodieren", decoded.error()));
    auto seed = seedFile.readOrCreateSeed(seedCreationEnabled);
    if (!seed) return base::fail(base::wrap("konnte machine ID nicht mit Seed schützen", seed.error()));
    auto protectedId = crypto::hmacSha512(seed->Data, *decoded);
    crypto::wipe(seed->Data);
    if (!protectedId) return base::fail(base::wrap("konnte machine ID nicht mit Seed schützen", protectedId.error()));
    return Bytes(protectedId->begin(), protectedId->end());
  }

  std::mutex& mu;
  SeedFile seedFile;
  bool seedCreationEnabled;
  std::function<base::Result<std::string>()> machineGuid_;
  global::IOHandler ioHandler_;
};

}  // namespace

std::shared_ptr<Identifier> NewIdentifierWith(std::shared_ptr<logging::Entry> logger, bool seedCreationEnabled,
                                              ProviderDeps deps) {
  if (logger) logger = logger->withField("context", "ID");
  return std::make_shared<idProvider>(std::move(logger), seedCreationEnabled, std::move(deps));
}

std::shared_ptr<Identifier> NewIdentifier(std::shared_ptr<logging::Entry> logger, bool seedCreationEnabled) {
  return NewIdentifierWith(std::move(logger), seedCreationEnabled, ProviderDeps{});
}

}  // namespace zrk::identity
