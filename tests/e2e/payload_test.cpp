// The installer's checks of its embedded payload, run on installers that carry damaged or
// foreign payloads, each put in with `zrk-payload embed` as the suite's release build does.

#include <filesystem>
#include <string>
#include <vector>

#include <set>

#include <gtest/gtest.h>

#include "e2e/payload_installer.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using zrk::testing::kDemoPayload;
using zrk::testing::kDevKey;
using zrk::testing::kPayloadTool;
using zrk::testing::kUnembedded;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::writeFile;

// Each test builds an installer around a payload and signature of its choice, runs a silent
// extraction with it and judges the exit code, the German message and what is on disk afterwards.
// installerWith and signWithDevKey supply the inputs, extract runs the result. The helpers reuse
// fixed file names in the test's folder, so an installer has to be run, or copied elsewhere,
// before installerWith is called again.
class PayloadCheckTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    if (!fs::exists(kUnembedded) || !fs::exists(kDemoPayload)) GTEST_SKIP() << "the installer is built without the demo payload";
    if (runCommand("minisign -v >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "minisign is not installed";
  }

  // A copy of the installer carrying `payload` with the signature text `signature`.
  fs::path installerWith(const fs::path& payload, const std::string& signature) {
    writeFile(dir / "embedded.minisig", signature);
    return installerCarrying(dir / "zrk-installer", payload, dir / "embedded.minisig");
  }

  zrk::testing::CommandResult extract(const fs::path& installer, const fs::path& folder) {
    return runCommand("cd " + q(dir.path()) + " && " + q(installer) + " -silent -test -extract=" + q(folder) + " 2>&1");
  }

  // `options` goes straight into the minisign command line, for example "-l" for a legacy
  // signature. The text is returned instead of the path because the next call overwrites
  // made.minisig.
  std::string signWithDevKey(const fs::path& file, const std::string& options = "") {
    auto made = runCommand("minisign -S " + options + " -s " + q(kDevKey) + " -m " + q(file) + " -x " + q(dir / "made.minisig") + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return readFile(dir / "made.minisig");
  }
};

TEST_F(PayloadCheckTest, DamagedOrForeignPayloadIsRefusedBeforeAnythingIsWritten) {
  std::string payload = readFile(kDemoPayload);
  std::string signature = readFile(fs::path(kDemoPayload).concat(".minisig"));
  auto withByteChanged = [&](std::size_t at) {
    std::string data = payload;
    // XOR with 0x10 flips one bit, so the byte is sure to differ from the original while the
    // payload keeps its size.
    data[at] ^= 0x10;
    writeFile(dir / "changed.tar.gz", data);
    return dir / "changed.tar.gz";
  };
  // Keeps everything through the line break after the trusted comment and so drops the fourth
  // line, the signature over that comment. The search includes "timestamp" because "trusted
  // comment:" alone would already match inside "untrusted comment:" on the first line.
  std::string threeLines = signature.substr(0, signature.find('\n', signature.find("trusted comment: timestamp")) + 1);
  std::string changedComment = signature;
  // "file:" has five characters, so +5 lands on the "p" of "payload". The signature of the payload
  // itself still matches; only the one covering the trusted comment can reveal the change.
  changedComment[changedComment.find("file:payload") + 5] = 'P';
  // -W creates the key without a password, so that neither this command nor the signing below
  // stops at a prompt.
  runCommand("minisign -G -W -p " + q(dir / "other.pub") + " -s " + q(dir / "other.key"));
  runCommand("minisign -S -s " + q(dir / "other.key") + " -m " + q(kDemoPayload) + " -x " + q(dir / "other.minisig"));

  struct Case {
    std::string name;
    fs::path payload;
    std::string signature;
  };
  // The last four cases carry the untouched demo payload, so a refusal there can only come from
  // the signature.
  std::vector<Case> cases = {
      {"first byte changed", withByteChanged(0), signature},
      {"middle byte changed", withByteChanged(payload.size() / 2), signature},
      {"last byte changed", withByteChanged(payload.size() - 1), signature},
      {"three-line signature", kDemoPayload, threeLines},
      {"changed trusted comment", kDemoPayload, changedComment},
      {"signed with another key", kDemoPayload, readFile(dir / "other.minisig")},
      {"legacy signature of the whole file", kDemoPayload, signWithDevKey(kDemoPayload, "-l")},
  };
  for (const Case& c : cases) {
    fs::path installer = installerWith(c.payload, c.signature);
    fs::path target = dir / "out";
    auto result = extract(installer, target);
    EXPECT_EQ(result.exitCode, 16) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find("die Signatur der Payload-Datei ist nicht gültig"), std::string::npos)
        << c.name << "\n" << result.output;
    // Not even the empty target folder may appear. The cases share this path, so a folder left by
    // one would also fail those after it.
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }

  // An earlier extraction and its updater folder stay exactly as they were.
  const fs::path earlier = dir / "earlier";
  fs::create_directories(earlier / "DRX");
  fs::create_directories(earlier / "Update");
  writeFile(earlier / "DRX" / "old.dll", "old");
  writeFile(earlier / "Update" / "DRX.tar", "old archive");
  auto result = extract(installerWith(withByteChanged(payload.size() / 2), signature), earlier);
  EXPECT_EQ(result.exitCode, 16) << result.output;
  std::set<std::string> left;
  // Folders are listed as well as files, with forward slashes, so an added or a removed entry
  // changes the set.
  for (const auto& entry : fs::recursive_directory_iterator(earlier)) left.insert(entry.path().lexically_relative(earlier).generic_string());
  EXPECT_EQ(left, (std::set<std::string>{"DRX", "DRX/old.dll", "Update", "Update/DRX.tar"}));
  // The names alone would not show an archive overwritten in place, hence the look at its content.
  EXPECT_EQ(readFile(earlier / "Update" / "DRX.tar"), "old archive");
}

TEST_F(PayloadCheckTest, InstallerWithoutOrWithDamagedPayloadSaysWhy) {
  // The bare and the cut installer get folders of their own because installerWith writes to
  // zrk-installer directly in the test's folder.
  fs::path bare = dir / "bare" / "zrk-installer";
  fs::create_directories(bare.parent_path());
  fs::copy_file(kUnembedded, bare);
  fs::path embedded = installerWith(kDemoPayload, readFile(fs::path(kDemoPayload).concat(".minisig")));
  fs::path cut = dir / "cut" / "zrk-installer";
  fs::create_directories(cut.parent_path());
  fs::copy_file(embedded, cut);
  fs::resize_file(cut, fs::file_size(cut) - 7);  // the trailer loses its end

  struct Case {
    fs::path installer;
    std::string cause;
  };
  // Both cases expect the same cause: with its trailer cut, the installer counts as having no
  // payload, although most of the payload's bytes are still there. The message names the
  // installer's own path.
  for (const Case& c : {Case{bare, "die Datei " + bare.string() + " enthält keine eingebettete Payload"},
                        Case{cut, "die Datei " + cut.string() + " enthält keine eingebettete Payload"}}) {
    auto result = extract(c.installer, dir / "out");
    EXPECT_EQ(result.exitCode, 16) << result.output;
    EXPECT_NE(result.output.find("konnte die Payload-Datei nicht öffnen: " + c.cause), std::string::npos)
        << result.output;
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST_F(PayloadCheckTest, ChangedIndexInAResignedPayloadStopsTheExtraction) {
  // Unpack, change index.json, pack with GNU tar and sign the whole payload anew: only the
  // index's own signature can notice.
  fs::path members = dir / "members";
  fs::create_directories(members);
  ASSERT_EQ(runCommand("tar -xzf " + q(kDemoPayload) + " -C " + q(members)).exitCode, 0);
  std::string index = readFile(members / "index.json");
  // Both names are 13 characters long, so the index keeps its size and stays valid JSON. Were the
  // text absent, replace would throw and fail the test instead of letting an unchanged index
  // through.
  index.replace(index.find("windows_amd64"), 13, "windows_arm64");
  writeFile(members / "index.json", index);
  auto packed = packPayload(members, dir / "repacked.tar.gz");
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  // The fresh signature gets the payload past the outer check, while the index's signature among
  // the members still belongs to the old text.
  fs::path installer = installerWith(dir / "repacked.tar.gz", signWithDevKey(dir / "repacked.tar.gz"));
  auto result = extract(installer, dir / "out");
  EXPECT_EQ(result.exitCode, 16) << result.output;
  // Exit code 16 also stands for a refused payload signature, so only this message shows that the
  // index check was the one that failed.
  EXPECT_NE(result.output.find("ein Fehler beim Prüfen der Signatur ist aufgetreten: die Validierung der Signatur war nicht erfolgreich"),
            std::string::npos)
      << result.output;
  EXPECT_FALSE(fs::exists(dir / "out" / "DRX")) << "a component was unpacked after the failed index check";
}

// Takes a generated suite through the tool's build, the embedding and the extraction, then
// compares the result with the source folders.
TEST_F(PayloadCheckTest, PayloadBuiltByTheToolIsExtracted) {
  fs::path suite = dir / "suite";
  writeFile(dir / "shell.exe", "stand-in shell");
  ASSERT_EQ(runCommand(q(kPayloadTool) + " demo --size 500000 --seed 9 --out " + q(suite) + " --shell " + q(dir / "shell.exe")).exitCode, 0);
  auto built = runCommand(q(kPayloadTool) + " build --key " + q(kDevKey) + " --out " + q(dir / "p" / "payload.tar.gz") + " " + q(suite) + " 2>&1");
  ASSERT_EQ(built.exitCode, 0) << built.output;
  // The build leaves the signature beside the payload, under the payload's name plus ".minisig".
  fs::path installer = installerWith(dir / "p" / "payload.tar.gz", readFile(dir / "p" / "payload.tar.gz.minisig"));
  auto result = extract(installer, dir / "out");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (std::string module : {"DRX", "Database", "WOT", "GUI", "KTS"}) {
    // diff -r exits with non-zero for missing and extra files as well as for differing content.
    auto diff = runCommand("diff -r " + q(suite / module) + " " + q(dir / "out" / module) + " 2>&1");
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
  }
  // The file passed as --shell comes out of the extraction as zrk.exe.
  EXPECT_EQ(readFile(dir / "out" / "zrk.exe"), "stand-in shell");
}

}  // namespace
}  // namespace zrk::e2e
