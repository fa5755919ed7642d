// Tampered payloads: one bit flipped at every 4 KiB of the signed demo payload and of each of its
// component archives is refused, and nothing of the refused part reaches the destination.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "archive/test_streams.h"
#include "archive/untar.h"
#include "e2e/install_run.h"
#include "e2e/shell_words.h"
#include "e2e/tampered_installer.h"
#include "global/io_handler.h"
#include "installer/archive_steps.h"
#include "installer/installation.h"
#include "payload/minisign.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using zrk::testing::kDemoPayload;
using zrk::testing::kDevKey;
using zrk::testing::kDevPub;
using zrk::testing::kInstaller;
using zrk::testing::kPayloadTool;
using zrk::testing::kUnembedded;
using zrk::testing::fileNames;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;

// Every 4 KiB on the host; under Wine, where each of these extractions is many times slower,
// every 64 KiB keeps the Windows run within CI's time.
constexpr bool kWindows = fs::path::preferred_separator == '\\';
constexpr std::uint64_t kStride = kWindows ? 65536 : 4096;

const std::vector<std::string> kComponents = {"DRX.tar", "Database.tar", "WOT.tar", "GUI.tar", "zrk.exe.tar", "KTS.tar"};


// The error of the component step for an archive whose signature does not hold.
std::string refusal(const fs::path& archive) {
  return "konnte die Signatur der Datei '" + archive.string() + "' nicht prüfen: " +
         std::string(payload::kSignatureInvalidText);
}

class TamperTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    if (!fs::exists(kUnembedded) || !fs::exists(kDemoPayload)) GTEST_SKIP() << "the installer is built without the demo payload";
    if (runCommand("minisign -v >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "minisign is not installed";
    ZRK_NEEDS_TOOL("tar");
  }

  // Runs `installer` in extract mode into `folder` (the machine's folders are the test's own).
  zrk::testing::CommandResult extract(const fs::path& installer, const fs::path& folder) {
    return runCommand("cd " + q(dir.path()) + " && " + q(installer) + " -silent -test -extract=" + q(folder) + " 2>&1");
  }

};

// The component check in this process, so that it also runs with the Windows build.
class ComponentTamperTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kDemoPayload)) GTEST_SKIP() << "the build has no demo payload";
  }
};

TEST_F(TamperTest, ABitFlippedAtEvery4KiBOfThePayloadIsRefusedBeforeAnythingIsWritten) {
  // The embedded installer carries the payload's bytes unchanged: flip them there in place.
  const fs::path installer = dir / "zrk-installer";
  fs::copy_file(kInstaller, installer);
  const std::string image = readFile(installer);
  const std::string payload = readFile(kDemoPayload);
  const std::size_t start = image.rfind(payload);
  ASSERT_NE(start, std::string::npos) << "the demo payload is not embedded as it is";

  const fs::path out = dir / "out";
  auto untouched = extract(installer, out);
  ASSERT_EQ(untouched.exitCode, 0) << untouched.output;
  fs::remove_all(out);

  for (std::uint64_t at = 0; at < payload.size(); at += kStride) {
    const int bit = static_cast<int>((at / kStride) % 8);
    flipBit(installer, start + at, bit);
    auto result = extract(installer, out);
    flipBit(installer, start + at, bit);
    EXPECT_EQ(result.exitCode, 16) << "bit " << bit << " of byte " << at << "\n" << result.output;
    EXPECT_NE(result.output.find("die Signatur der Payload-Datei ist nicht gültig"), std::string::npos)
        << "byte " << at << "\n" << result.output;
    EXPECT_FALSE(fs::exists(out)) << "byte " << at;
    if (fs::exists(out)) fs::remove_all(out);
  }
}

// The component step of extract mode on the archives of `folder`.
std::unique_ptr<installer::Installation> componentStep(const fs::path& folder, const payload::PublicKey& pk) {
  auto inst = std::make_unique<installer::Installation>(true, nullptr, "", nullptr, installer::DefaultValues{});
  inst->IOHandler = global::DefaultIOHandler();
  inst->Args.ExtractPath = folder.string();
  inst->MinisignPK = pk;
  inst->ValidateFileSignature = payload::ValidateFileSignature;
  return inst;
}

TEST_F(ComponentTamperTest, ABitFlippedAtEvery4KiBOfAComponentIsRefusedAndNothingOfItIsUnpacked) {
  const fs::path members = dir / "members";
  unpackDemoPayload(members);
  auto pk = payload::parsePublicKey(readFile(kDevPub));
  ASSERT_TRUE(pk) << pk.error().text();
  // Every check unpacks the whole archive before its signature is known: the flips are shared
  // among workers, each with a destination of its own.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);

  for (const auto& name : kComponents) {
    SCOPED_TRACE(name);
    const std::uint64_t size = fs::file_size(members / name);
    std::mutex mutex;
    std::vector<std::string> faults;
    auto check = [&](unsigned worker) {
      // The destination holds the one component archive and its signature, nothing else.
      const fs::path target = dir / ("target-" + std::to_string(worker));
      fs::remove_all(target);
      fs::create_directories(target);
      const fs::path archive = target / name;
      fs::copy_file(members / name, archive);
      fs::copy_file(members / (name + ".minisig"), target / (name + ".minisig"));
      const std::set<std::string> before = fileNames(target);
      auto inst = componentStep(target, *pk);
      for (std::uint64_t at = worker * kStride; at < size; at += workers * kStride) {
        const int bit = static_cast<int>((at / kStride) % 8);
        flipBit(archive, at, bit);
        auto outcome = installer::extractAssets(*inst, base::Context());
        flipBit(archive, at, bit);
        std::string fault;
        // The verifier answers a signature that does not hold with its error, hence 402.
        if (outcome.code != installer::kExitAssetSignatureError || !outcome.error ||
            outcome.error->text() != refusal(archive)) {
          fault = "ended with " + std::to_string(outcome.code) + ": " + (outcome.error ? outcome.error->text() : "");
        } else if (fileNames(target) != before) {
          fault = "left something of the archive in the destination";
        }
        if (!fault.empty()) {
          std::lock_guard lock(mutex);
          faults.push_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " " + fault);
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned worker = 0; worker < workers; ++worker) threads.emplace_back(check, worker);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults, std::vector<std::string>{});

    // The untouched archive is accepted and unpacked: the flips, not the set-up, were refused.
    auto outcome = installer::extractAssets(*componentStep(dir / "target-0", *pk), base::Context());
    EXPECT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");
    EXPECT_FALSE(fs::exists(dir / "target-0" / name));
  }
}

// What unpacking `archive` makes in its folder: its stem ("GUI", or "zrk.exe"), and the staging
// folder of the one-pass check.
std::vector<std::string> traces(const std::string& archive) {
  return {fs::path(archive).stem().string(), archive + ".zrk-staging"};
}

TEST_F(TamperTest, AFlippedComponentInAResignedPayloadStopsTheInstallerWithoutItsFolder) {
  const fs::path members = dir / "members";
  unpackDemoPayload(members);
  const fs::path out = dir / "out";
  for (const auto& name : kComponents) {
    SCOPED_TRACE(name);
    const fs::path installer = installerWithFlippedComponent(dir.path(), members, name);
    fs::remove_all(out);
    auto result = extract(installer, out);
    EXPECT_EQ(result.exitCode, 16) << result.output;
    EXPECT_NE(result.output.find(refusal(out / name)), std::string::npos) << result.output;
    // The refused archive stays packed; nothing it holds appears.
    for (const auto& trace : traces(name)) EXPECT_FALSE(fs::exists(out / trace)) << trace << "\n" << result.output;
    EXPECT_TRUE(fs::exists(out / name));
  }
}

class TamperInstallTest : public InstallRunTest {};

TEST_F(TamperInstallTest, AnInstallationWithAFlippedComponentFailsAndLeavesNothingOfIt) {
  if (!fs::exists(kUnembedded) || !fs::exists(kDemoPayload)) GTEST_SKIP() << "the installer is built without the demo payload";
  const fs::path members = dir / "members";
  unpackDemoPayload(members);
  const std::string config = configFileWithFreePorts();
  ASSERT_FALSE(config.empty());
  for (const auto& name : kComponents) {
    SCOPED_TRACE(name);
    const fs::path installer = installerWithFlippedComponent(dir.path(), members, name);
    auto result = runCommand("cd " + q(dir.path()) + " && " + q(installer) + " -silent -configFile=" + q(config) +
                             " </dev/null 2>&1");
    EXPECT_EQ(result.exitCode, 16) << result.output;
    EXPECT_NE(result.output.find(refusal(installDir / name)), std::string::npos) << result.output;
    for (const auto& trace : traces(name)) EXPECT_FALSE(fs::exists(installDir / trace)) << trace << "\n" << result.output;
  }
}

}  // namespace
}  // namespace zrk::e2e
