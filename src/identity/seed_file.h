#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "global/io_handler.h"
#include "identity/binary_time.h"
#include "identity/seed_codec.h"

namespace zrk::logging {
class Entry;
}  // namespace zrk::logging

namespace zrk::identity {

inline constexpr std::string_view kSeedFileName = "seed.file";
// Beside the seed file: held by the one process that may create, replace or convert it.
inline constexpr std::string_view kSeedLockFileName = "seed.file.lock";
inline constexpr std::size_t kSeedDataSize = 64;
// The seed file holds the key of the installation's identifiers: only its owner reads it.
inline constexpr std::filesystem::perms kSeedFilePermissions = std::filesystem::perms(0600);

// The bytes a current record's signature covers: Version, Data, then Created in its binary
// form (a missing Created counts as the zero time in UTC). Error when Created has no binary
// form.
base::Result<std::vector<std::uint8_t>> signatureInput(const SeedRecord& record);

// Waits until the seed file this process wrote last is on the disk (the flush runs beside the
// work after it is written); its error as "konnte Seed nicht in Seed-Datei schreiben: ...".
base::Result<void> awaitSeedOnDisk();

// Signs and checks seed records with the built-in seed-signing key (pure Ed25519).
base::Result<std::vector<std::uint8_t>> signSeed(std::span<const std::uint8_t> message);
bool verifySeedSignature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

// The seed file of one configuration folder and the last seed that passed verification. Its
// owner (the identifier provider) holds the process-wide lock around every use; the lock
// across processes is taken here (readOrCreateSeed).
class SeedFile {
 public:
  using Clock = std::function<BinaryTime()>;

  // `logger` may be null. `now` gives the creation time of new and converted records.
  SeedFile(global::IOHandler io, std::shared_ptr<logging::Entry> logger, Clock now);

  std::filesystem::path Path;

  // The verified seed. A seed file that was not written by an administrator (its owner is
  // not SYSTEM, Administrators or this process's user) is refused and left as it is
  // (Kind::PermissionDenied). With creation enabled a missing file is created, and an unreadable,
  // undecodable or wrongly signed one is removed and created anew; without, the read error
  // comes back unchanged and nothing is written. With creation enabled the whole call holds
  // the cross-process lock kSeedLockFileName beside the file, so of several processes that
  // find no file only the first creates one and the others read it. The file is written under
  // a temporary name and renamed into place: a reader never sees half a file. It is flushed to
  // the disk on a thread of its own (awaitSeedOnDisk).
  base::Result<SeedRecord> readOrCreateSeed(bool creationEnabled);

  // Decodes and verifies `bytes` (converting a previous-version file in place) and holds the
  // result as the seed.
  base::Result<SeedRecord> VerifyAndSetSeed(std::span<const std::uint8_t> bytes);

  // The previous-version record in `bytes` as a signed current record, serialised.
  base::Result<std::vector<std::uint8_t>> convertToV1(std::span<const std::uint8_t> bytes);

  const std::optional<SeedRecord>& seed() const { return seed_; }

 private:
  base::Result<SeedRecord> readOrCreateLocked();
  base::Result<SeedRecord> createAndRead();
  base::Result<SeedRecord> overwriteAndRead();
  base::Result<void> create();
  base::Result<std::vector<std::uint8_t>> generate();
  base::Result<void> write(std::span<const std::uint8_t> bytes);
  base::Result<void> writeByRename(std::span<const std::uint8_t> bytes);
  base::Result<void> remove();
  base::Result<SeedRecord> convert(std::span<const std::uint8_t> bytes);
  void info(std::string_view text) const;
  void error(std::string_view text) const;

  global::IOHandler io_;
  std::shared_ptr<logging::Entry> logger_;
  Clock now_;
  std::optional<SeedRecord> seed_;
};

// What a seed file holds, for diagnostics; never the seed itself.
struct SeedFileSummary {
  int recordVersion = 1;  // 0 for a file of the previous version
  std::string version;
  std::size_t dataSize = 0;
  std::optional<BinaryTime> created;
  bool signatureValid = false;
};

// Decodes and checks a seed file's bytes without changing anything.
base::Result<SeedFileSummary> summarizeSeedFile(std::span<const std::uint8_t> bytes);

}  // namespace zrk::identity
