/*
 * Checks which access rights the installer asks for, in what order, and what it does when a folder
 * or file belongs to someone else. RecordingRights wraps an IOHandler and notes the requests while
 * creation still happens on disk. Most tests drive a whole silent run through run(), which wires
 * the recorder, a fixed machine identity and a freshly signed demo payload into the installation;
 * others call a single function. The recorder outlives the separate runs of a test, so its records
 * add up until the test clears them.
 */
#include "installer/suite_folders.h"

#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "demo_suite.h"
#include "global/utf8_path.h"
#include "identity/id_provider.h"
#include "installer/certificate_step.h"
#include "installer/execute_mode.h"
#include "installer/exit_codes.h"
#include "installer/test_installation.h"
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "suite_builder.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using platform::Access;
using zrk::testing::readFile;

// One request for access rights that reached the file-system operations.
struct Request {
  std::string operation;  // "create" (MkdirAllAs) or "take over" (TakeOver)
  fs::path path;
  Access access;
  bool operator==(const Request&) const = default;
};

// Lets GoogleTest print a readable list when two request vectors differ.
std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << r.operation << " " << global::utf8Of(r.path) << " " << platform::accessName(r.access);
}

// A recording double of the rights operations over the real file system: every folder made
// or taken over with rights, every folder a plain MkdirAll creates (it inherits its parent's
// rights), and every file created as a machine secret. The folders in `foreign` read back as
// a practice user's with a list that lets others write, as a folder planted before the first
// installation does on Windows; taking them over succeeds without changing anything on disk.
// The steps unpack on several threads, so every record is taken under the lock.
struct RecordingRights {
  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<fs::path> inheriting;
  std::vector<fs::path> secretFiles;
  std::set<fs::path> foreign;

  // Each replacement captures the real function before it takes its place, so calls can pass
  // through. The lambdas also hold `this`: the recorder must stay where it is for as long as the
  // returned handler is in use.
  global::IOHandler wrap(global::IOHandler io) {
    io.MkdirAllAs = [this, real = io.MkdirAllAs](const fs::path& path, global::Perms perms, Access access) {
      record(requests, Request{"create", path, access});
      return real(path, perms, access);
    };
    io.TakeOver = [this](const fs::path& path, Access access) -> base::Result<void> {
      // record() takes and releases the lock itself. It has to be called before the guard below,
      // because std::mutex is not recursive and a nested lock would hang.
      record(requests, Request{"take over", path, access});
      std::lock_guard lock(mutex);
      // From here on the path reads back with its real ownership, so a later check in the same run
      // finds nothing more to take over.
      foreign.erase(path);
      return {};
    };
    io.ReadOwnership = [this, real = io.ReadOwnership](const fs::path& path) -> base::Result<platform::Ownership> {
      {
        std::lock_guard lock(mutex);
        // The inner scope ends the lock before the real function is called, so disk access on
        // other threads does not wait for it.
        if (foreign.contains(path)) return platform::Ownership{"PRAXIS\\anna", false, true};
      }
      return real(path);
    };
    io.MkdirAll = [this, real = io.MkdirAll](const fs::path& path, global::Perms perms) {
      // Asked before the real call, since afterwards the folder would exist in any case. A folder
      // that is already there gets no new rights and is not noted.
      if (!fs::exists(path)) record(inheriting, path);
      return real(path, perms);
    };
    io.OpenFile = [this, real = io.OpenFile](const fs::path& path, platform::OpenFlags flags, global::Perms perms) {
      // Notes the folder that holds the secret, not the file's own path.
      if (platform::hasFlag(flags, platform::OpenFlags::MachineSecret)) record(secretFiles, path.parent_path());
      return real(path, flags, perms);
    };
    return io;
  }

  // Single way into the three vectors; the caller must not hold the lock.
  template <typename T>
  void record(std::vector<T>& records, T entry) {
    std::lock_guard lock(mutex);
    records.push_back(std::move(entry));
  }

  // Every folder created without rights of its own lies below one made with them, or below
  // one of `secured` (folders of ours the run found in place, such as the configuration
  // folder with the payload's staging).
  void expectInheritingFoldersBelowSecuredOnes(std::vector<fs::path> secured = {}) const {
    // Folders taken over count as secured just like created ones, since both kinds of request are
    // in this list.
    for (const auto& r : requests) secured.push_back(r.path);
    for (const auto& path : inheriting) {
      bool below = false;
      for (const auto& folder : secured) {
        // The comparison works on the path text alone. For "config/Update/a" against "config" the
        // result is "Update/a", which counts as below; a sibling gives a path starting with ".."
        // and does not. An empty result means that no relative path can be formed. The folder
        // itself gives "." and counts as below.
        auto rel = path.lexically_relative(folder);
        below = below || (!rel.empty() && *rel.begin() != "..");
      }
      EXPECT_TRUE(below) << "created without its rights: " << global::utf8Of(path);
    }
  }
};

// Whole silent runs of the installer on a machine of the test's own, with the demo suite as
// the payload and the rights operations recorded.
class SuiteFoldersTest : public testing::InstallationTest {
 protected:
  // GoogleTest constructs the fixture anew for every test, so each one builds its own payload. The
  // checks are EXPECT because the ASSERT macros contain a return statement that a constructor
  // cannot compile.
  SuiteFoldersTest() {
    payloadtool::DemoOptions demo;
    demo.outDir = dir / "suite";
    demo.size = 100'000;
    EXPECT_TRUE(payloadtool::generateDemoSuite(demo));
    payloadtool::BuildOptions build;
    build.suiteDir = demo.outDir;
    build.output = payload;
    build.key = key;
    build.timestamp = 1767139200;
    build.version = "2026-4-0108";
    auto built = payloadtool::buildPayload(build);
    EXPECT_TRUE(built) << built.error().text();
  }

  int run(Args args) {
    nextRun();
    silent();
    // Must come before the handler is copied into `identity` below, or the files the identifier
    // creates, such as the seed, would go unrecorded.
    inst->IOHandler = rights.wrap(inst->IOHandler);
    identity::ProviderDeps identity;
    identity.ioHandler = inst->IOHandler;
    // A fixed value keeps the run independent of the machine the test runs on.
    identity.machineGuid = []() -> base::Result<std::string> { return std::string("5f0c2a4e-guid"); };
    inst->Identifier = identity::NewIdentifierWith(nullptr, true, identity);
    inst->MinisignPK = key.publicKey();
    inst->PayloadSignature = readFile(payload.string() + ".minisig");
    // A single entry spans the payload file from 0 to its full size, so the run reads the archive
    // directly and needs no executable with an embedded payload.
    inst->PayloadFileSystem = std::make_shared<payload::PayloadFileSystem>(
        payload, std::vector<payload::EmbeddedEntry>{{inst->PayloadPath, 0, fs::file_size(payload)}});
    // The real check runs here with the key the payload was built with, so the unpacked index has
    // to carry a valid signature for the run to succeed.
    inst->ValidateFileSignature = [](const fs::path& path, const payload::PublicKey& pk) {
      return payload::ValidateFileSignature(path, pk);
    };
    args.Silent = true;
    std::ostringstream out;
    return ExecuteMode(*inst, "1.1.3", false, std::move(args), out);
  }

  // These members have initialisers, so key and path are ready before the constructor body builds
  // the payload with them.
  const payloadtool::SecretKey key = *payloadtool::generateSecretKey();
  const fs::path payload = dir / "payload.tar.gz";
  RecordingRights rights;
};

TEST_F(SuiteFoldersTest, AnInstallationAsksForEachFoldersRights) {
  ASSERT_EQ(run(Args{}), 0) << ::testing::PrintToString(mh->messages);
  // The whole vector is compared, so an additional request or a changed order fails as well.
  EXPECT_EQ(rights.requests, (std::vector<Request>{
                                 {"create", installDir, Access::Installation},  // "Installationsordner bereinigen"
                                 {"create", installDir, Access::Installation},  // "Payload-Datei entpacken"
                                 {"create", configDir / "Update", Access::Configuration},
                             }));
  rights.expectInheritingFoldersBelowSecuredOnes({configDir});
  EXPECT_TRUE(mh->texts("warning").empty());
  EXPECT_TRUE(rights.secretFiles.empty());

  // With the certificate option the certificate folder and the seed are the administrators'
  // alone. (This unit has no certificate client, so the run ends at that step.)
  rights.requests.clear();
  // `secretFiles` was not cleared but has just been checked to be empty, so the single entry
  // expected below comes from this second run.
  Args cert;
  cert.Cert = true;
  EXPECT_EQ(run(cert), 16);
  ASSERT_FALSE(rights.requests.empty());
  // Only the last request is compared; the ones before it belong to the earlier steps of the same
  // run.
  EXPECT_EQ(rights.requests.back(), (Request{"create", configDir / "zrkcerts", Access::Secret}));
  EXPECT_EQ(rights.secretFiles, std::vector<fs::path>{configDir}) << "the seed, written once";
  EXPECT_TRUE(fs::exists(configDir / "seed.file"));
}

TEST_F(SuiteFoldersTest, AnExtractionMakesItsFoldersForTheUserAndAdministrators) {
  // Neither level of this path has been made by the test, yet the expected requests name only the
  // innermost folder.
  const fs::path folder = dir / "test system" / "out";
  Args args;
  args.IsTest = true;
  args.ExtractPath = global::utf8Of(folder);
  ASSERT_EQ(run(args), 0) << ::testing::PrintToString(mh->messages);
  // No request for the configuration folder or the installation folder may appear in this list.
  EXPECT_EQ(rights.requests, (std::vector<Request>{
                                 {"create", folder, Access::TestFolder},  // "Extraktionsordner vorbereiten"
                                 {"create", folder, Access::TestFolder},  // "Payload-Datei entpacken"
                             }));
  // Called without further folders: whatever the run creates with inherited rights must lie below
  // the extraction folder, the unpacking's staging included.
  rights.expectInheritingFoldersBelowSecuredOnes();
}

TEST_F(SuiteFoldersTest, ForeignConfigurationAndInstallationFoldersAreTakenOverAndTheLogSaysSo) {
  ASSERT_EQ(run(Args{}), 0);
  earlierInstallation(/*running=*/false);
  // The folder and the seed must exist, because SecureConfigFolder skips secrets it cannot find.
  // The seed's lock file is not made here, so it is missing from the expected requests.
  fs::create_directories(configDir / "Update");
  fs::create_directories(configDir / "zrkcerts");
  zrk::testing::writeFile(configDir / "seed.file", "seed of the earlier installation");
  rights.requests.clear();
  // Each path leaves this set when it is taken over. That is why the installation folder appears
  // below first as "take over" and then, for the later step, as "create".
  rights.foreign = {configDir, installDir, configDir / "Update"};

  ASSERT_EQ(run(Args{}), 0) << ::testing::PrintToString(mh->messages);
  EXPECT_EQ(rights.requests, (std::vector<Request>{
                                 {"take over", configDir, Access::Configuration},
                                 // what inherited the old list: the secrets get their own again
                                 {"take over", configDir / "seed.file", Access::Secret},
                                 {"take over", configDir / "zrkcerts", Access::Secret},
                                 {"take over", installDir, Access::Installation},
                                 {"create", installDir, Access::Installation},
                                 {"take over", configDir / "Update", Access::Configuration},
                             }));
  const auto tookOver = [](const fs::path& folder, std::string_view kind) {
    return "Der Ordner " + global::utf8Of(folder) +
           " gehört PRAXIS\\anna, andere Benutzer dürfen darin schreiben; er wurde übernommen: Besitzer sind jetzt "
           "die Administratoren, Zugriffsrechte \"" + std::string(kind) + "\"";
  };
  // Five take-overs but three warnings: the seed and the certificate folder are handled inside
  // SecureConfigFolder, which calls TakeOver directly and reports just the configuration folder.
  EXPECT_EQ(mh->texts("warning"), (std::vector<std::string>{tookOver(configDir, "Konfiguration"),
                                                            tookOver(installDir, "Installation"),
                                                            tookOver(configDir / "Update", "Konfiguration")}));
}

TEST_F(SuiteFoldersTest, AFolderWhoseRightsCannotBeReadIsTakenOver) {
  nextRun();
  // The folder is made first, so that the call meets an existing one.
  fs::create_directories(installDir);
  auto io = rights.wrap(global::DefaultIOHandler());
  // Replaces the recorder's version after wrapping, so `foreign` plays no part here. The expected
  // result shows that unreadable rights are treated like a foreign owner and not as a failure of
  // the call.
  io.ReadOwnership = [](const fs::path& path) -> base::Result<platform::Ownership> {
    return base::fail(base::Error("read access rights " + global::utf8Of(path) + ": Zugriff verweigert",
                                  {base::Kind::PermissionDenied}));
  };
  inst->IOHandler = io;
  inst->ShellConfiguration.InstallPath = global::utf8Of(installDir);
  ASSERT_TRUE(SecureInstallFolder(*inst));
  EXPECT_EQ(rights.requests, (std::vector<Request>{{"take over", installDir, Access::Installation}}));
  EXPECT_EQ(mh->texts("warning"),
            std::vector<std::string>{"Der Ordner " + global::utf8Of(installDir) +
                                     " gehört einem unbekannten Besitzer (Zugriffsrechte nicht lesbar); er wurde "
                                     "übernommen: Besitzer sind jetzt die Administratoren, Zugriffsrechte "
                                     "\"Installation\""});
}

TEST_F(SuiteFoldersTest, AFolderThatCannotBeTakenOverStopsTheRunBeforeItIsRead) {
  ASSERT_EQ(run(Args{}), 0);
  earlierInstallation(/*running=*/false);
  rights.requests.clear();
  rights.foreign = {installDir};
  nextRun();
  auto io = rights.wrap(global::DefaultIOHandler());
  // Takes the place of the recording version, so a failed attempt leaves no request and the folder
  // stays in `foreign`. ReadOwnership is still the recorder's and reports the foreign owner.
  io.TakeOver = [](const fs::path&, Access) -> base::Result<void> {
    return base::fail(base::Error("set owner: Zugriff verweigert", {base::Kind::PermissionDenied}));
  };
  inst->IOHandler = io;
  inst->ShellConfiguration.InstallPath = global::utf8Of(installDir);
  auto secured = SecureInstallFolder(*inst);
  ASSERT_FALSE(secured);
  EXPECT_EQ(secured.error().text(), "Der Ordner " + global::utf8Of(installDir) +
                                        " gehört PRAXIS\\anna, andere Benutzer dürfen darin schreiben; er wird nicht "
                                        "verwendet: set owner: Zugriff verweigert");
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe")) << "nothing of it was emptied or read";
}

TEST_F(SuiteFoldersTest, AConfigurationFileThatAUserWroteIsNeverRead) {
  ASSERT_EQ(run(Args{}), 0);
  earlierInstallation(/*running=*/false);
  const fs::path file = configDir / "zrk_config.json";
  // Kept to show at the end that the refused file was left exactly as it was.
  const std::string planted = readFile(file);
  // The set is looked up by path, so it works for a file too. The configuration folder itself is
  // not foreign, which means the refusal comes from the check of the file and not from a
  // take-over.
  rights.foreign = {file};
  EXPECT_EQ(run(Args{}), 16);
  EXPECT_EQ(mh->texts("error"),
            (std::vector<std::string>{"Der Konfigurationsordner " + global::utf8Of(configDir) +
                                      " konnte nicht angelegt werden: Die Konfigurationsdatei " + global::utf8Of(file) +
                                      " wurde nicht von einem Administrator angelegt (Besitzer: PRAXIS\\anna) und "
                                      "wird nicht verwendet. Bitte prüfen Sie die Datei; ein Administrator kann sie "
                                      "löschen."}));
  EXPECT_EQ(readFile(file), planted);
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe")) << "no step ran";
}

TEST_F(SuiteFoldersTest, TheCertificateFolderIsForAdministratorsOrForTheTestSystemsUser) {
  struct Case {
    std::string label;
    std::string extractPath;
    fs::path folder;
    Access access;
  };
  // The two rows cover both branches of SecureCertificateFolder: an empty ExtractPath leads to
  // Secret, a set one to TestFolder.
  const Case cases[] = {
      {"installation", "", configDir / "zrkcerts", Access::Secret},
      {"test system", global::utf8Of(dir / "portable"), dir / "portable" / "zrkcerts", Access::TestFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    nextRun();
    // The recorder is shared by both rounds, so the first round's request would otherwise show up
    // in the second.
    rights.requests.clear();
    inst->IOHandler = rights.wrap(inst->IOHandler);
    // Set directly on the installation, because the step is called on its own here and no
    // ExecuteMode run fills in the arguments.
    inst->Args.ExtractPath = c.extractPath;
    // Without an identifier the step ends after making the folder.
    auto outcome = installZRKCertificate(*inst, base::Context());
    // The failure is expected in both rounds. The checks that follow show that the folder was
    // requested and made before the step gave up.
    EXPECT_EQ(outcome.code, kExitCertificate);
    EXPECT_EQ(rights.requests, (std::vector<Request>{{"create", c.folder, c.access}}));
    // The recorder passes creation on to the real function, so the folder must be on disk as well.
    EXPECT_TRUE(fs::is_directory(c.folder));
  }
}

}  // namespace
}  // namespace zrk::installer
