/*
 * Keeps a signed random seed in a file and returns it after its signature has been checked.
 * readOrCreateSeed first checks who wrote the file, then either just reads it or, under a lock
 * file, also creates or replaces it. New and converted records are signed, encoded, written under
 * a temporary name, renamed and read back. The flush to disk runs on behind one future shared by
 * the process, whose outcome awaitSeedOnDisk collects. VerifyAndSetSeed turns file bytes into a
 * seed and converts the previous version on the way.
 */
#include "identity/seed_file.h"

#include <future>
#include <mutex>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "crypto/codec.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "global/folder_rights.h"
#include "logging/logger.h"
#include "platform/file_lock.h"

namespace zrk::identity {

using Bytes = std::vector<std::uint8_t>;

namespace {

// The seed-signing key, assembled from the build setting when it is needed.
base::Result<crypto::Ed25519KeyPair> signingKey() {
  std::array<std::uint8_t, crypto::kEd25519SeedSize> seed{};
  static_assert(settings::seedSigningKeySeed.size() == crypto::kEd25519SeedSize);
  std::copy(settings::seedSigningKeySeed.begin(), settings::seedSigningKeySeed.end(), seed.begin());
  auto pair = crypto::ed25519KeyPairFromSeed(seed);
  // Comes before any look at the result, so the copy is wiped even when no key pair could be made.
  crypto::wipe(seed);
  return pair;
}

// The flush of the seed file this process wrote last, still running or done. One per process:
// the providers of the process share it, and leaving the process waits for it.
struct PendingFlush {
  // Guards flushed, which awaitSeedOnDisk empties and writeByRename fills. It is not recursive.
  std::mutex mutex;
  std::future<base::Result<void>> flushed;
};

PendingFlush& pendingFlush() {
  // Destroyed at normal process exit, where the destructor of a future from std::async blocks
  // until its task has finished.
  static PendingFlush pending;
  return pending;
}

}  // namespace

// get() empties the future, so a failed flush is reported to one caller; later calls find nothing
// pending and succeed. The mutex is held during the wait, so callers on other threads wait as
// well.
base::Result<void> awaitSeedOnDisk() {
  auto& pending = pendingFlush();
  std::lock_guard lock(pending.mutex);
  if (!pending.flushed.valid()) return {};
  auto flushed = pending.flushed.get();
  if (!flushed) return base::fail(base::wrap("konnte Seed nicht in Seed-Datei schreiben", flushed.error()));
  return {};
}

// Joins Version, Data and the binary time without separators; 1 byte, 64 bytes and a 15-byte time
// give 80. Signer and verifier both build their message here, so a change of order or form would
// invalidate the files already written. The result contains the seed data, which is why generate
// and VerifyAndSetSeed wipe it.
base::Result<Bytes> signatureInput(const SeedRecord& record) {
  // A record without Created signs the zero time (0001-01-01 UTC), as an empty field reads.
  BinaryTime zero;
  zero.utc = true;
  auto time = record.Created.value_or(zero).marshalBinary();
  if (!time) return base::fail(time.error());
  Bytes input(record.Version.begin(), record.Version.end());
  input.insert(input.end(), record.Data.begin(), record.Data.end());
  input.insert(input.end(), time->begin(), time->end());
  return input;
}

base::Result<Bytes> signSeed(std::span<const std::uint8_t> message) {
  auto key = signingKey();
  if (!key) return base::fail(key.error());
  auto signature = crypto::ed25519Sign(*key, message);
  if (!signature) return base::fail(signature.error());
  return Bytes(signature->begin(), signature->end());
}

// Also false when the key cannot be made, so callers cannot tell that from a wrong signature.
bool verifySeedSignature(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  auto key = signingKey();
  return key && crypto::ed25519Verify(key->publicKey, message, signature);
}

SeedFile::SeedFile(global::IOHandler io, std::shared_ptr<logging::Entry> logger, Clock now)
    : io_(std::move(io)), logger_(std::move(logger)), now_(std::move(now)) {}

// A null logger is allowed here and in error(); the text is then dropped.
void SeedFile::info(std::string_view text) const {
  if (logger_) logger_->info(text);
}

void SeedFile::error(std::string_view text) const {
  if (logger_) logger_->error(text);
}

base::Result<SeedRecord> SeedFile::readOrCreateSeed(bool creationEnabled) {
  // A seed that someone else could have chosen would give away the installation's keys.
  if (auto trusted = global::CheckWrittenByAdministrator(io_, Path, "Die Seed-Datei"); !trusted) {
    return base::fail(trusted.error());
  }
  // Without creation a missing or invalid file is an error and is not replaced. A file of the
  // previous version is still rewritten, because VerifyAndSetSeed converts it.
  if (!creationEnabled) {
    auto bytes = io_.ReadFile(Path);
    if (!bytes) return base::fail(bytes.error());
    return VerifyAndSetSeed(*bytes);
  }
  // The lock is a file of its own because the seed file itself is removed and renamed over. It is
  // held until readOrCreateLocked returns, so of two processes starting together the second reads
  // the seed of the first instead of replacing it.
  auto lock = platform::lockFile(Path.parent_path() / kSeedLockFileName, platform::Access::Secret);
  if (!lock) return base::fail(base::wrap("konnte die Seed-Datei nicht sperren", lock.error()));
  return readOrCreateLocked();
}

// A missing file is created. One that cannot be read, decoded, converted or verified is removed
// and replaced by a new random seed, so the old seed is lost. Call it with the lock held.
base::Result<SeedRecord> SeedFile::readOrCreateLocked() {
  auto bytes = io_.ReadFile(Path);
  if (!bytes) {
    if (base::is(bytes.error(), base::Kind::NotExist)) {
      info("Es wird eine neue Seed-Datei erstellt.");
      return createAndRead();
    }
    return overwriteAndRead();
  }
  auto seed = VerifyAndSetSeed(*bytes);
  if (seed) return seed;
  error(fmt::format("beim Extrahieren des Seeds aus der Seed-Datei ist ein Fehler aufgetreten: {}", seed.error().text()));
  return overwriteAndRead();
}

// Returns what the file yields, not the record just generated, so a new seed passes the same
// decoding and signature check as an old one.
base::Result<SeedRecord> SeedFile::createAndRead() {
  if (auto created = create(); !created) {
    return base::fail(base::wrap("konnte keine neue Seed-Datei anlegen", created.error()));
  }
  auto bytes = io_.ReadFile(Path);
  if (!bytes) return base::fail(base::wrap("konnte nicht aus neuer Seed-Datei lesen", bytes.error()));
  return VerifyAndSetSeed(*bytes);
}

base::Result<SeedRecord> SeedFile::overwriteAndRead() {
  if (auto removed = remove(); !removed) return base::fail(removed.error());
  return createAndRead();
}

base::Result<void> SeedFile::create() {
  auto bytes = generate();
  if (!bytes) return base::fail(base::wrap("konnte keinen Seed erzeugen", bytes.error()));
  auto written = write(*bytes);
  // Runs after a failed write too. The flush thread holds the file and not these bytes, so it may
  // still be running.
  crypto::wipe(*bytes);
  return written;
}

// Version, Data and Created are part of the signed message and must be set before signatureInput;
// Signature follows last. The encoding still contains the seed, and create wipes it after writing.
base::Result<Bytes> SeedFile::generate() {
  SeedRecord record;
  record.Data.resize(kSeedDataSize);
  if (auto filled = crypto::fillRandom(record.Data); !filled) return base::fail(filled.error());
  record.Version = "1";
  record.Created = now_();
  auto input = signatureInput(record);
  if (!input) return base::fail(input.error());
  auto signature = signSeed(*input);
  crypto::wipe(*input);
  if (!signature) return base::fail(signature.error());
  record.Signature = std::move(*signature);
  auto encoded = encodeSeed(record);
  crypto::wipe(record.Data);
  return encoded;
}

// Success means that the file stands under its name with its content written; whether it reached
// the disk is known from awaitSeedOnDisk.
base::Result<void> SeedFile::write(std::span<const std::uint8_t> bytes) {
  if (auto written = writeByRename(bytes); !written) {
    return base::fail(base::wrap("konnte Seed nicht in Seed-Datei schreiben", written.error()));
  }
  info("Seed wurde in Seed-Datei geschrieben.");
  return {};
}

// The temporary file lies beside the target, so the rename stays in one folder and a reader of
// Path does not meet a half-written file. Its name gets 16 hex digits from 8 random bytes, and
// Exclusive turns a name already taken into an error.
base::Result<void> SeedFile::writeByRename(std::span<const std::uint8_t> bytes) {
  auto suffix = crypto::randomBytes(8);
  if (!suffix) return base::fail(suffix.error());
  auto temporary = Path;
  temporary += "." + crypto::hexEncode(*suffix) + ".tmp";
  // Created with the rights it keeps after the rename: SYSTEM and Administrators only.
  auto file = io_.OpenFile(temporary, platform::OpenFlags::WriteOnly | platform::OpenFlags::Create |
                                          platform::OpenFlags::Exclusive | platform::OpenFlags::MachineSecret,
                           kSeedFilePermissions);
  if (!file) return base::fail(file.error());
  auto done = (*file)->write(bytes);
  if (done) done = io_.Rename(temporary, Path);
  // The temporary file is closed before it is removed, since Windows may refuse to delete an open
  // file. Errors of this cleanup are dropped, so the caller gets the one from the write or the
  // rename.
  if (!done) {
    (void)(*file)->close();
    (void)io_.Remove(temporary);
    return done;
  }
  // The flush to the disk runs on a thread of its own: it waits for the volume's journal, which
  // after a large write elsewhere takes up to a second. Deriving keys from the seed
  // (awaitSeedOnDisk) and leaving the process wait for it; a crash before leaves at worst an
  // unreadable file, which the next run replaces.
  (void)awaitSeedOnDisk();
  // awaitSeedOnDisk takes the same mutex, so it has to be called before this lock; inside it the
  // thread would block itself.
  auto& pending = pendingFlush();
  std::lock_guard lock(pending.mutex);
  // The task owns the file from here on. launch::async matters: a deferred task would not start
  // before someone asked for its result. The file is closed even after a failed sync, and the sync
  // error takes precedence.
  pending.flushed = std::async(std::launch::async, [file = std::move(*file)] {
    auto synced = file->sync();
    auto closed = file->close();
    return synced ? closed : synced;
  });
  return {};
}

base::Result<void> SeedFile::remove() {
  if (auto removed = io_.Remove(Path); !removed) {
    return base::fail(base::wrap("konnte Seed-Datei nicht löschen", removed.error()));
  }
  info("Seed-Datei wurde gelöscht.");
  return {};
}

base::Result<SeedRecord> SeedFile::VerifyAndSetSeed(std::span<const std::uint8_t> bytes) {
  // Cleared first, so a failure below leaves no seed from an earlier call.
  seed_.reset();
  auto record = decodeSeed(bytes);
  if (!record) return base::fail(base::wrap("konnte Seed nicht deserialisieren", record.error()));
  // A file of the previous version decodes with an empty Version and so lands here, as does any
  // other version text; convert then demands the previous version's signature.
  if (record->Version != "1") {
    // The decoding error is always absent here; the line keeps its place in the text.
    info("Versuche Seed-File in neuere Version (v0 -> v1) zu konvertieren: <nil>");
    auto converted = convert(bytes);
    if (!converted) {
      return base::fail(base::wrap(
          "Konvertierung der Seed-Datei von vorherigen Version (v0) zu aktueller Version (v1) fehlgeschlagen",
          converted.error()));
    }
    record = std::move(converted);
  }
  // A converted record is checked here as well, as it was read back from the file.
  auto input = signatureInput(*record);
  if (!input) return base::fail(base::wrap("bei der Verifizierung der Seed-Datei ist ein Fehler aufgetreten", input.error()));
  bool valid = verifySeedSignature(*input, record->Signature);
  crypto::wipe(*input);
  if (!valid) return base::fail(base::Error("die Signatur der Seed-Datei stimmt nicht überein", {base::Kind::Signature}));
  // The copy must come before the move in the return, which empties the record.
  seed_ = *record;
  return std::move(*record);
}

// The write replaces the old file by rename, so a failed write leaves it in place. Checking the
// new signature is left to VerifyAndSetSeed.
base::Result<SeedRecord> SeedFile::convert(std::span<const std::uint8_t> bytes) {
  auto converted = convertToV1(bytes);
  if (!converted) return base::fail(converted.error());
  if (auto written = write(*converted); !written) {
    return base::fail(base::wrap("konnte Seed-File nicht in aktueller Version schreiben", written.error()));
  }
  auto reread = io_.ReadFile(Path);
  if (!reread) {
    return base::fail(base::wrap("konnte zu aktueller Version konvertiertes Seed-File nicht lesen", reread.error()));
  }
  auto record = decodeSeed(*reread);
  if (!record) {
    return base::fail(base::wrap("konnte zu aktueller Version konvertierten Inhalt des Seed-Files nicht deserialisieren",
                                 record.error()));
  }
  return record;
}

base::Result<Bytes> SeedFile::convertToV1(std::span<const std::uint8_t> bytes) {
  auto old = decodeSeedV0(bytes);
  if (!old) return base::fail(base::wrap("Konnte Inhalt aus vorheriger Seed-File Version nicht deserialisieren", old.error()));
  // The previous version signs Data alone. This check must come before the new signature, or
  // unverified data would leave here validly signed.
  if (!verifySeedSignature(old->Data, old->Signature)) {
    return base::fail(base::Error("Die Signatur der vorherigen Seed-File Version stimmt nicht überein", {base::Kind::Signature}));
  }
  SeedRecord record;
  record.Version = "1";
  record.Data = old->Data;
  // The time of the conversion; the old record holds none. Data is carried over unchanged.
  record.Created = now_();
  auto input = signatureInput(record);
  base::Result<Bytes> signature = input ? signSeed(*input) : base::Result<Bytes>(base::fail(input.error()));
  // The error of signSeed is looked at after the wipe, so the input is cleared on that path too.
  if (input) crypto::wipe(*input);
  if (!signature) return base::fail(base::wrap("Konnte zu aktueller Version konvertierten Seed nicht signieren", signature.error()));
  record.Signature = std::move(*signature);
  auto encoded = encodeSeed(record);
  crypto::wipe(record.Data);
  crypto::wipe(old->Data);
  return encoded;
}

// Changes neither files nor a stored seed. A wrong signature is reported in the summary; an error
// means that the bytes could not be decoded.
base::Result<SeedFileSummary> summarizeSeedFile(std::span<const std::uint8_t> bytes) {
  auto record = decodeSeed(bytes);
  if (!record) return base::fail(record.error());
  SeedFileSummary summary;
  summary.version = record->Version;
  summary.dataSize = record->Data.size();
  summary.created = record->Created;
  if (record->Version == "1") {
    auto input = signatureInput(*record);
    summary.signatureValid = input && verifySeedSignature(*input, record->Signature);
  } else {
    summary.recordVersion = 0;
    // decodeSeed matches fields by name, so Data and Signature of a previous-version file are
    // already here, and the signature is checked over Data alone.
    summary.signatureValid = verifySeedSignature(record->Data, record->Signature);
  }
  crypto::wipe(record->Data);
  return summary;
}

}  // namespace zrk::identity
