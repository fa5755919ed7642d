/*
 * Runs the two signature steps on real files in a temporary folder, with keys and signatures made
 * by the minisign peer. The fixture signs one sample payload; attachPayload embeds data into an
 * installer file, opens it again and hands its tree and signature to `inst`. Each test then alters
 * one input of `inst` or a file on disk, runs the bound step and compares exit code and message
 * text. Attaching has to come before such changes, because it overwrites the payload tree and the
 * signature in `inst`.
 */
#include "installer/signature_steps.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/embedded.h"
#include "payload/minisign_peer_for_tests.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

// Gives the same bytes on every run without a stored file: the index is multiplied, shifted right
// by 13 and cut to its low eight bits. Index 0 gives 0x00; index 1 gives 2654435761 >> 13 =
// 324027, whose low byte is 0xBB.
std::string sampleData(std::size_t size) {
  std::string data;
  for (std::size_t i = 0; i < size; ++i) data += static_cast<char>((i * 2654435761u) >> 13);
  return data;
}

class SignatureStepsTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body does not run, so a machine without minisign
    // reports skipped tests instead of failures.
    if (!payload::testpeer::minisignAvailable()) GTEST_SKIP() << "minisign is not installed";
    key = payload::testpeer::makeKey(dir.path(), "signer");
    payloadData = sampleData(300000);
    writeFile(dir / "payload.tar.gz", payloadData);
    // The signature covers the unchanged sample data. attachPayload embeds it beside whatever data
    // it is given, which is how a test gets a payload that does not match its signature.
    payloadSignature = payload::testpeer::sign(key, dir / "payload.tar.gz");
    inst.MinisignPK = key.pk;
  }

  // Embeds `data` into a stand-in installer file and attaches its tree to the installation.
  void attachPayload(const std::string& data) {
    // The program image is written anew on each call, so a test that attaches several payloads in
    // a loop starts from a plain file each time.
    writeFile(dir / "installer", "program image");
    writeFile(dir / "embedded.tar.gz", data);
    writeFile(dir / "embedded.tar.gz.minisig", payloadSignature);
    auto done = payload::embedPayload(dir / "installer", dir / "embedded.tar.gz", dir / "embedded.tar.gz.minisig");
    ASSERT_TRUE(done.has_value()) << done.error().text();
    auto embedded = payload::openEmbeddedPayload(dir / "installer");
    ASSERT_TRUE(embedded.has_value()) << embedded.error().text();
    inst.PayloadFileSystem = std::make_shared<const payload::PayloadFileSystem>(std::move(embedded->files));
    inst.PayloadSignature = embedded->signature;
  }

  steps::Outcome runPayloadStep() { return VerifyPayloadSignatureStep(inst)(base::Context()); }
  steps::Outcome runIndexStep() { return VerifyIndexSignatureStep(inst)(base::Context()); }

  // An outcome without an error yields a placeholder, so a comparison fails with readable text
  // instead of reading an empty optional.
  static std::string text(const steps::Outcome& outcome) {
    return outcome.error ? outcome.error->text() : std::string("<no error>");
  }

  payload::testpeer::MinisignKey key;
  std::string payloadData;
  std::string payloadSignature;
  Installation inst{true, nullptr, "2026-4-0108", nullptr, DefaultValues{}};
};

TEST_F(SignatureStepsTest, ValidPayloadPasses) {
  attachPayload(payloadData);
  auto outcome = runPayloadStep();
  EXPECT_EQ(outcome.code, 0) << text(outcome);
  EXPECT_FALSE(outcome.error.has_value());
}

TEST_F(SignatureStepsTest, PayloadFailuresEndWithTheirCodeAndText) {
  // Returns the first `count` lines with their line ends. `pos` moves just past each newline, so
  // lines(3) drops the fourth line of the minisign text, the signature over the trusted comment.
  auto lines = [&](std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) pos = payloadSignature.find('\n', pos) + 1;
    return payloadSignature.substr(0, pos);
  };
  std::string changedComment = payloadSignature;
  // The newline in front of the search text keeps it from matching inside "untrusted comment: " on
  // the first line. Adding 1 steps over that newline, so the outer search finds the end of the
  // trusted comment's own line.
  std::size_t commentEnd = changedComment.find('\n', changedComment.find("\ntrusted comment: ") + 1);
  // Flips one bit in the comment's last character. The payload's own signature still matches, so
  // this case fails solely because the trusted comment is signed too.
  changedComment[commentEnd - 1] ^= 0x01;
  auto other = payload::testpeer::makeKey(dir.path(), "other");
  auto flip = [&](std::size_t at) {
    std::string data = payloadData;
    data[at] ^= 0x04;
    return data;
  };

  struct Case {
    std::string name;
    std::string data;
    std::string signature;
    // Empty stands for the fixture's key.
    std::optional<payload::PublicKey> pk;
  };
  std::vector<Case> cases = {
      {"first byte changed", flip(0), payloadSignature, {}},
      {"middle byte changed", flip(payloadData.size() / 2), payloadSignature, {}},
      {"last byte changed", flip(payloadData.size() - 1), payloadSignature, {}},
      {"three-line signature", payloadData, lines(3), {}},
      {"changed trusted comment", payloadData, changedComment, {}},
      {"another key", payloadData, payloadSignature, other.pk},
      {"malformed signature text", payloadData, "no signature at all", {}},
  };
  for (const Case& c : cases) {
    attachPayload(c.data);
    // Has to follow attachPayload, which has just put the fixture's signature here.
    inst.PayloadSignature = c.signature;
    // Set in every round, so that the case after "another key" gets the right key back and fails
    // for its own reason.
    inst.MinisignPK = c.pk.value_or(key.pk);
    auto outcome = runPayloadStep();
    EXPECT_EQ(outcome.code, 202) << c.name;
    EXPECT_EQ(text(outcome), "die Signatur der Payload-Datei ist nicht gültig") << c.name;
  }
}

TEST_F(SignatureStepsTest, PayloadThatCannotBeOpenedEndsWith205) {
  auto outcome = runPayloadStep();
  EXPECT_EQ(outcome.code, 205);
  EXPECT_EQ(text(outcome), "konnte die Payload-Datei nicht öffnen: die Installationsdatei enthält keine eingebettete Payload");

  // The first run had no payload attached. Now one is there but the path names no entry in it,
  // which ends with the same code and a different cause in the text.
  attachPayload(payloadData);
  inst.PayloadPath = "files/other.tar.gz";
  outcome = runPayloadStep();
  EXPECT_EQ(outcome.code, 205);
  EXPECT_EQ(text(outcome), "konnte die Payload-Datei nicht öffnen: open files/other.tar.gz: file does not exist");
}

TEST_F(SignatureStepsTest, PayloadReadErrorEndsWith201) {
  attachPayload(payloadData);
  // The installer file loses the end of its payload after start-up.
  fs::resize_file(dir / "installer", 5000);
  // The tree was opened while the file was whole, so opening still works and the read runs out of
  // the 300000 bytes it expects: 201, not 205 or 202.
  auto outcome = runPayloadStep();
  EXPECT_EQ(outcome.code, 201);
  EXPECT_EQ(text(outcome), "konnte die Signatur der Payload-Datei nicht prüfen: die eingebetteten Daten in " +
                               (dir / "installer").string() + " enden vorzeitig");
}

TEST_F(SignatureStepsTest, IndexIsCheckedInTheExtractionOrInstallationFolder) {
  for (bool extract : {true, false}) {
    fs::path folder = dir / (extract ? "extract" : "install");
    fs::create_directories(folder);
    // The content is not valid JSON and still passes: the step checks the file's bytes against the
    // signature and does not parse them.
    writeFile(folder / "index.json", "{ not even json");
    payload::testpeer::sign(key, folder / "index.json");
    inst.Args.ExtractPath = extract ? folder.string() : "";
    // In the extraction round the installation path points to a folder that was never made, so the
    // step passes only if ExtractPath takes precedence. The other round empties ExtractPath to
    // reach the fallback.
    inst.ShellConfiguration.InstallPath = extract ? (dir / "nowhere").string() : folder.string();
    auto outcome = runIndexStep();
    EXPECT_EQ(outcome.code, 0) << text(outcome);
  }
}

TEST_F(SignatureStepsTest, IndexFailuresEndWithTheirCodeAndText) {
  fs::path folder = dir / "extract";
  fs::create_directories(folder);
  inst.Args.ExtractPath = folder.string();
  writeFile(folder / "index.json", "{\"version\": \"1\"}");
  payload::testpeer::sign(key, folder / "index.json");

  // Replaces the content after signing, so the signature file beside it belongs to the old text.
  writeFile(folder / "index.json", "{\"version\": \"2\"}");
  auto outcome = runIndexStep();
  EXPECT_EQ(outcome.code, 301);
  EXPECT_EQ(text(outcome), "ein Fehler beim Prüfen der Signatur ist aufgetreten: die Validierung der Signatur war nicht erfolgreich");

  fs::remove(folder / "index.json.minisig");
  outcome = runIndexStep();
  EXPECT_EQ(outcome.code, 301);
  EXPECT_EQ(text(outcome), "ein Fehler beim Prüfen der Signatur ist aufgetreten: open " +
                               (folder / "index.json.minisig").string() + ": No such file or directory");

  // Only a replaced check can answer false without an error.
  inst.ValidateFileSignature = [](const fs::path&, const payload::PublicKey&) -> base::Result<bool> { return false; };
  // The signature file is still missing, but the replaced check looks at no file, so its plain
  // false reaches the step.
  outcome = runIndexStep();
  EXPECT_EQ(outcome.code, 302);
  EXPECT_EQ(text(outcome), "die Signatur der Index-Datei ist nicht valide");
}

}  // namespace
}  // namespace zrk::installer
