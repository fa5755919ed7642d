#include "identity/identifier.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include <zrk/settings.h>

#include "crypto/codec.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "identity/id_provider.h"
#include "identity/seed_codec.h"
#include "identity/seed_file.h"
#include "global/utf8_path.h"
#include "logging/logger.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/self_path.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::identity {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::string_view kGuid = "6f1c2b9e-4a7d-4e21-9c3b-2d5e8f7a1b04";

struct LoggedLine {
  logging::Level level;
  std::string message;
  std::string context;
};

// Records every log line of the providers under test.
class LogCapture {
 public:
  LogCapture() : logger_(logging::Logger::Create(logging::Level::Trace, std::make_shared<logging::ZrkFormatter>(), nullptr)) {
    logger_->addHook([this](const logging::Record& record) {
      std::lock_guard guard(mutex_);
      auto context = record.fields.find("context");
      lines_.push_back({record.level, record.message,
                        context == record.fields.end() ? "" : context->second.get<std::string>()});
    });
  }
  std::shared_ptr<logging::Entry> entry() { return logger_->entry(); }
  std::vector<std::string> messages() {
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(line.message);
    return out;
  }
  std::vector<LoggedLine> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
  }

 private:
  std::shared_ptr<logging::Logger> logger_;
  std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

// The identifiers a seed must give, computed from their definition.
Bytes expectedCryptoId(std::string_view guid, const Bytes& seedData) {
  Bytes salt(settings::cryptoAppConstant.begin(), settings::cryptoAppConstant.end());
  auto machine = crypto::hmacSha256(global::bytesOf(guid), salt).value();
  auto id = crypto::hmacSha512(seedData, machine).value();
  return Bytes(id.begin(), id.end());
}

std::string expectedInstanceId(std::string_view guid, const Bytes& seedData) {
  auto machine = crypto::hmacSha256(global::bytesOf(guid), global::bytesOf(kInstanceIdSalt)).value();
  auto id = crypto::hmacSha512(seedData, machine).value();
  return crypto::base32Encode(id).substr(0, 16);
}

BinaryTime fixedNow() {
  BinaryTime t;
  t.secondsSinceYearOne = 63924615558;
  t.offsetSeconds = 3600;
  return t;
}

Bytes readBytes(const fs::path& path) {
  std::string text = zrk::testing::readFile(path);
  return Bytes(text.begin(), text.end());
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
  zrk::testing::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

Bytes signedV0(const Bytes& data) { return encodeSeedV0({data, signSeed(data).value()}); }

Bytes signedV1(const Bytes& data) {
  SeedRecord record{"1", data, fixedNow(), {}};
  record.Signature = signSeed(signatureInput(record).value()).value();
  return encodeSeed(record).value();
}

class IdentifierTest : public zrk::testing::TempDirTest {
 protected:
  std::shared_ptr<Identifier> provider(bool creation = true, std::string guid = std::string(kGuid)) {
    ProviderDeps deps;
    deps.machineGuid = [guid]() -> base::Result<std::string> { return guid; };
    deps.now = fixedNow;
    return NewIdentifierWith(log.entry(), creation, deps);
  }
  fs::path seedPath() const { return dir / "seed.file"; }
  Bytes seedData() const { return decodeSeed(readBytes(seedPath())).value().Data; }

  LogCapture log;
};

TEST_F(IdentifierTest, CreatesTheSeedFileOnceAndKeepsTheIdentifiers) {
  auto ids = provider();
  auto instance = ids->InstanceID(dir.path());
  ASSERT_TRUE(instance.has_value()) << instance.error().text();
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Es wird eine neue Seed-Datei erstellt.", "Seed wurde in Seed-Datei geschrieben."}));
  for (const auto& line : log.lines()) EXPECT_EQ(line.context, "ID");

  Bytes file = readBytes(seedPath());
  EXPECT_EQ(file.size(), 240u);
#ifndef _WIN32  // Windows keeps no permission bits
  EXPECT_EQ(fs::status(seedPath()).permissions() & fs::perms::all, kSeedFilePermissions);
#endif
  auto record = decodeSeed(file).value();
  EXPECT_EQ(record.Version, "1");
  EXPECT_EQ(record.Data.size(), 64u);
  EXPECT_EQ(record.Created, fixedNow());
  EXPECT_EQ(*instance, expectedInstanceId(kGuid, record.Data));

  log.clear();
  auto crypto = ids->CryptoID(dir.path());
  ASSERT_TRUE(crypto.has_value());
  EXPECT_EQ(*crypto, expectedCryptoId(kGuid, record.Data));
  EXPECT_EQ(provider()->InstanceID(dir.path()).value(), *instance);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(readBytes(seedPath()), file);
  EXPECT_TRUE(ids->IsSeedValid(dir.path()).value());
  EXPECT_EQ(ids->SeedCreated(dir.path()).value(), fixedNow().timePoint());
}

TEST_F(IdentifierTest, InstanceIdIsSixteenBase32Characters) {
  const std::regex alphabet("^[A-Z2-7]{16}$");
  for (int round = 0; round < 20; ++round) {
    fs::remove(seedPath());
    auto id = provider(true, "guid-" + std::to_string(round))->InstanceID(dir.path());
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, alphabet)) << *id;
  }
}

TEST_F(IdentifierTest, AnotherMachineGivesOtherIdentifiersFromTheSameSeed) {
  writeBytes(seedPath(), signedV1(Bytes(64, 0x42)));
  auto here = provider(true, "machine-a");
  auto there = provider(true, "machine-b");
  EXPECT_NE(here->InstanceID(dir.path()).value(), there->InstanceID(dir.path()).value());
  EXPECT_NE(here->CryptoID(dir.path()).value(), there->CryptoID(dir.path()).value());
  EXPECT_EQ(here->CryptoID(dir.path()).value(), expectedCryptoId("machine-a", Bytes(64, 0x42)));
}

TEST_F(IdentifierTest, PreviousVersionIsConvertedInPlaceWithUnchangedIdentifiers) {
  Bytes data = crypto::randomBytes(64).value();
  writeBytes(seedPath(), signedV0(data));
  auto ids = provider();
  auto instance = ids->InstanceID(dir.path());
  ASSERT_TRUE(instance.has_value()) << instance.error().text();
  EXPECT_EQ(*instance, expectedInstanceId(kGuid, data));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Versuche Seed-File in neuere Version (v0 -> v1) zu konvertieren: <nil>",
                                                      "Seed wurde in Seed-Datei geschrieben."}));
  auto record = decodeSeed(readBytes(seedPath())).value();
  EXPECT_EQ(record.Version, "1");
  EXPECT_EQ(record.Data, data);
  EXPECT_EQ(record.Created, fixedNow());
  EXPECT_EQ(readBytes(seedPath()).size(), 240u);
  log.clear();
  EXPECT_EQ(ids->CryptoID(dir.path()).value(), expectedCryptoId(kGuid, data));
  EXPECT_TRUE(log.messages().empty());
}

// With creation enabled every unusable file is logged, deleted and replaced by a new seed.
TEST_F(IdentifierTest, UnusableFilesAreReplacedWithTheLoggedError) {
  Bytes badSignature = signedV1(Bytes(64, 7));
  badSignature[badSignature.size() - 2] ^= 0x01;
  Bytes v0BadSignature = encodeSeedV0({Bytes(64, 7), Bytes(64, 1)});
  struct Case {
    const char* name;
    Bytes content;
    std::string error;
  };
  const Case cases[] = {
      {"wrong signature", badSignature, "die Signatur der Seed-Datei stimmt nicht überein"},
      {"random bytes", Bytes{0x05, 0x01, 0x02, 0x03, 0x04, 0x05},
       "konnte Seed nicht deserialisieren: seed codec: definition of the built-in type 1"},
      {"empty file", Bytes{}, "konnte Seed nicht deserialisieren: seed codec: no record in the data"},
      {"previous version with a wrong signature", v0BadSignature,
       "Konvertierung der Seed-Datei von vorherigen Version (v0) zu aktueller Version (v1) fehlgeschlagen: "
       "Die Signatur der vorherigen Seed-File Version stimmt nicht überein"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(seedPath(), c.content);
    log.clear();
    auto id = provider()->CryptoID(dir.path());
    ASSERT_TRUE(id.has_value()) << id.error().text();
    auto messages = log.messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[messages.size() - 3], "beim Extrahieren des Seeds aus der Seed-Datei ist ein Fehler aufgetreten: " + c.error);
    EXPECT_EQ(messages[messages.size() - 2], "Seed-Datei wurde gelöscht.");
    EXPECT_EQ(messages[messages.size() - 1], "Seed wurde in Seed-Datei geschrieben.");
    EXPECT_EQ(log.lines()[messages.size() - 3].level, logging::Level::Error);
    Bytes data = seedData();
    EXPECT_NE(data, Bytes(64, 7));
    EXPECT_EQ(*id, expectedCryptoId(kGuid, data));
  }
}

TEST_F(IdentifierTest, WithoutCreationErrorsComeBackAndNothingIsWritten) {
  auto ids = provider(false);
  auto missing = ids->InstanceID(dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("konnte machine ID nicht mit Seed schützen: ")) << missing.error().text();
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
  EXPECT_FALSE(fs::exists(seedPath()));

  Bytes damaged = signedV1(Bytes(64, 3));
  damaged[damaged.size() - 10] ^= 0xFF;
  writeBytes(seedPath(), damaged);
  auto wrong = ids->CryptoID(dir.path());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "konnte machine ID nicht mit Seed schützen: die Signatur der Seed-Datei stimmt nicht überein");
  EXPECT_EQ(readBytes(seedPath()), damaged);
  EXPECT_FALSE(ids->IsSeedValid(dir.path()).value());
  EXPECT_TRUE(log.messages().empty());
}

// The seed file is the key of the installation's identifiers: it is created as a machine
// secret (SYSTEM and Administrators only on Windows, 0600 here) with its lock beside it, and one
// that someone else wrote is never used, whether creation is enabled or not.
TEST_F(IdentifierTest, TheSeedIsCreatedAsAMachineSecretAndASeedOfAUserIsRefused) {
  std::vector<fs::path> secrets;
  bool plantedByUser = false;
  ProviderDeps deps;
  deps.machineGuid = []() -> base::Result<std::string> { return std::string(kGuid); };
  deps.now = fixedNow;
  deps.ioHandler.OpenFile = [&, real = deps.ioHandler.OpenFile](const fs::path& path, platform::OpenFlags flags,
                                                                 fs::perms perms) {
    if (platform::hasFlag(flags, platform::OpenFlags::MachineSecret)) secrets.push_back(path);
    return real(path, flags, perms);
  };
  deps.ioHandler.ReadOwnership = [&, real = deps.ioHandler.ReadOwnership](const fs::path& path)
      -> base::Result<platform::Ownership> {
    if (plantedByUser && path == seedPath()) return platform::Ownership{"PRAXIS\\anna", false, false};
    return real(path);
  };
  ASSERT_TRUE(NewIdentifierWith(nullptr, true, deps)->InstanceID(dir.path()));
  ASSERT_EQ(secrets.size(), 1u) << "written once, under a temporary name renamed into place";
  EXPECT_EQ(secrets[0].parent_path(), dir.path());
  EXPECT_TRUE(secrets[0].filename().string().starts_with("seed.file."));
#ifndef _WIN32
  EXPECT_EQ(fs::status(dir / "seed.file.lock").permissions() & fs::perms::all, fs::perms(0600));
#endif

  const Bytes planted = signedV1(Bytes(64, 0x11));
  writeBytes(seedPath(), planted);
  plantedByUser = true;
  for (bool creation : {true, false}) {
    SCOPED_TRACE(creation ? "creation enabled" : "creation disabled");
    auto id = NewIdentifierWith(nullptr, creation, deps)->CryptoID(dir.path());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(),
              "konnte machine ID nicht mit Seed schützen: Die Seed-Datei " + global::utf8Of(seedPath()) +
                  " wurde nicht von einem Administrator angelegt (Besitzer: PRAXIS\\anna) und wird nicht verwendet. "
                  "Bitte prüfen Sie die Datei; ein Administrator kann sie löschen.");
    EXPECT_TRUE(base::is(id.error(), base::Kind::PermissionDenied));
    EXPECT_EQ(readBytes(seedPath()), planted) << "kept as it is";
  }
}

TEST_F(IdentifierTest, MachineGuidFailureIsReported) {
  ProviderDeps deps;
  deps.machineGuid = []() -> base::Result<std::string> { return base::failf("registry key not found"); };
  auto id = NewIdentifierWith(nullptr, true, deps)->InstanceID(dir.path());
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "konnte machine ID nicht erzeugen: registry key not found");
  EXPECT_FALSE(fs::exists(seedPath()));
}

TEST_F(IdentifierTest, ProvidersOfOneProcessShareTheLock) {
  auto first = provider();
  auto second = provider();
  std::vector<std::string> results(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      auto id = (i % 2 ? first : second)->InstanceID(dir.path());
      results[i] = id ? *id : id.error().text();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  auto messages = log.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Es wird eine neue Seed-Datei erstellt."), 1);
  EXPECT_EQ(results[0], expectedInstanceId(kGuid, seedData()));
}

// A run that finds no seed file while another process creates one waits for it and uses the
// other process's seed instead of writing its own.
TEST_F(IdentifierTest, RunThatWaitedForTheLockUsesTheSeedTheHolderWrote) {
  auto held = platform::tryLockFile(dir / std::string(kSeedLockFileName));
  ASSERT_TRUE(held && *held);
  std::string id;
  std::thread waiting([&] { id = provider()->InstanceID(dir.path()).value_or("error"); });
  Bytes data(64, 0x5A);
  Bytes file = signedV1(data);
  zrk::testing::writeFile(dir / "seed.tmp", std::string(file.begin(), file.end()));
  fs::rename(dir / "seed.tmp", seedPath());
  held->reset();
  waiting.join();
  EXPECT_EQ(id, expectedInstanceId(kGuid, data));
  EXPECT_EQ(readBytes(seedPath()), file);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(IdentifierTest, NewSeedFileLeavesNoTemporaryFileBehind) {
  ASSERT_TRUE(provider()->InstanceID(dir.path()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"seed.file", "seed.file.lock"}));
}

// A file whose flush to the disk waits until the test lets it go, with the result it is given.
class HeldFlushFile : public platform::File {
 public:
  HeldFlushFile(std::unique_ptr<platform::File> file, std::shared_future<base::Result<void>> flush)
      : file_(std::move(file)), flush_(std::move(flush)) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override { return file_->read(buf); }
  base::Result<void> write(std::span<const std::uint8_t> data) override { return file_->write(data); }
  base::Result<std::uint64_t> seek(std::int64_t offset, platform::SeekFrom from) override { return file_->seek(offset, from); }
  base::Result<void> sync() override {
    if (auto flushed = flush_.get(); !flushed) return flushed;
    return file_->sync();
  }
  base::Result<void> close() override { return file_->close(); }
  const fs::path& path() const override { return file_->path(); }

 private:
  std::unique_ptr<platform::File> file_;
  std::shared_future<base::Result<void>> flush_;
};

// Creating the seed does not wait for its flush to the disk (after a large write elsewhere that
// takes up to a second): the instance identifier comes at once, the crypto identifier (the
// key pair is derived from it) only once the seed is on the disk, and a failed flush is its
// error.
TEST_F(IdentifierTest, TheNewSeedIsFlushedBesideTheWorkAndTheCryptoIdWaitsForIt) {
  for (bool flushFails : {false, true}) {
    SCOPED_TRACE(flushFails ? "the flush fails" : "the flush succeeds");
    fs::remove(seedPath());
    std::promise<base::Result<void>> letGo;
    std::shared_future<base::Result<void>> flush = letGo.get_future().share();
    ProviderDeps deps;
    deps.machineGuid = []() -> base::Result<std::string> { return std::string(kGuid); };
    deps.now = fixedNow;
    deps.ioHandler.OpenFile = [&, real = deps.ioHandler.OpenFile](const fs::path& path, platform::OpenFlags flags,
                                                                   fs::perms perms)
        -> base::Result<std::unique_ptr<platform::File>> {
      auto file = real(path, flags, perms);
      if (!file || !platform::hasFlag(flags, platform::OpenFlags::MachineSecret)) return file;
      return std::unique_ptr<platform::File>(std::make_unique<HeldFlushFile>(std::move(*file), flush));
    };
    auto ids = NewIdentifierWith(nullptr, true, deps);
    ASSERT_TRUE(ids->InstanceID(dir.path())) << "while the flush is held";
    EXPECT_EQ(readBytes(seedPath()).size(), 240u);

    auto cryptoId = std::async(std::launch::async, [&] { return ids->CryptoID(dir.path()); });
    EXPECT_EQ(cryptoId.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    letGo.set_value(flushFails ? base::fail(base::Error("device full", {base::Kind::Io})) : base::Result<void>{});
    auto id = cryptoId.get();
    if (flushFails) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().text(), "konnte Seed nicht in Seed-Datei schreiben: device full");
    } else {
      ASSERT_TRUE(id) << id.error().text();
      EXPECT_EQ(id->size(), 64u);
    }
  }
}

// Several installer processes starting at once on a new configuration folder: the child (this
// test executable again, only the disabled child test selected) writes the instance
// identifier it computed for ZRK_SEED_FOLDER into its own report file.
TEST(SeedChild, DISABLED_ReportInstanceId) {
  auto folder = platform::getEnv("ZRK_SEED_FOLDER");
  auto report = platform::getEnv("ZRK_SEED_REPORT");
  ASSERT_TRUE(folder && report);
  ProviderDeps deps;
  deps.machineGuid = []() -> base::Result<std::string> { return std::string(kGuid); };
  auto id = NewIdentifierWith(nullptr, true, deps)->InstanceID(global::pathOfUtf8(*folder));
  zrk::testing::writeFile(global::pathOfUtf8(*report), id ? *id : "error: " + id.error().text());
}

TEST_F(IdentifierTest, ProcessesStartingAtOnceShareOneSeed) {
#ifdef _WIN32
  GTEST_SKIP() << "starts the children in the background through the POSIX shell";
#else
  auto self = platform::selfExecutablePath();
  ASSERT_TRUE(self);
  constexpr int kChildren = 6;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto folder = dir / ("round" + std::to_string(round));
    fs::create_directory(folder);
    ASSERT_TRUE(platform::setEnv("ZRK_SEED_FOLDER", global::utf8Of(folder)));
    std::string script;
    for (int child = 0; child < kChildren; ++child) {
      script += "ZRK_SEED_REPORT=" + zrk::testing::shellQuote(global::utf8Of(folder / ("id" + std::to_string(child)))) +
                " " + zrk::testing::shellQuote(global::utf8Of(*self)) +
                " --gtest_also_run_disabled_tests --gtest_filter=SeedChild.* >/dev/null 2>&1 & ";
    }
    auto result = zrk::testing::runCommand(script + "wait");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::string expected = expectedInstanceId(kGuid, decodeSeed(readBytes(folder / "seed.file")).value().Data);
    for (int child = 0; child < kChildren; ++child) {
      EXPECT_EQ(zrk::testing::readFile(folder / ("id" + std::to_string(child))), expected) << child;
    }
  }
  (void)platform::unsetEnv("ZRK_SEED_FOLDER");
#endif
}

}  // namespace
}  // namespace zrk::identity
