// The zrk-payload command line as the suite's build uses it.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "payload/embedded.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::payloadtool {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;
using testing::writeFile;

// Runs the built tool as a separate process, so the tests see what a caller sees: the exit status
// and the printed text.
class ToolCommandTest : public testing::MachineTest {
 protected:
  // The commands rely on shell quoting and redirection, so without a POSIX shell the tests are
  // skipped rather than failed.
  void SetUp() override {
    if (runCommand("sh -c true >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no POSIX shell";
  }
  testing::CommandResult tool(const std::string& arguments) {
    // Joins stderr to stdout, because the tests compare error messages through the one captured
    // output.
    return runCommand(shellQuote(ZRK_PAYLOAD_TOOL) + " " + arguments + " 2>&1");
  }
  // Already quoted for the command line. Calls that open a file directly need the plain dir / name
  // instead.
  std::string path(std::string_view name) { return shellQuote((dir / name).string()); }
};

TEST_F(ToolCommandTest, KeygenSignVerifyRoundTrip) {
  ASSERT_EQ(tool("keygen --public " + path("k.pub") + " --secret " + path("k.key")).exitCode, 0);
  // The same paths a second time, without --force, must stop at the check for existing files.
  auto again = tool("keygen --public " + path("k.pub") + " --secret " + path("k.key"));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.output, "zrk-payload: die Schlüsseldatei existiert bereits (--force überschreibt sie)\n");

  writeFile(dir / "file.bin", "some content");
  ASSERT_EQ(tool("sign --key " + path("k.key") + " --timestamp 1767225600 " + path("file.bin")).exitCode, 0);
  // The comment holds the bare file name although the tool was given a full path. The tab between
  // the fields and the CR LF at the end are part of the expected text.
  EXPECT_NE(readFile(dir / "file.bin.minisig").find("trusted comment: timestamp:1767225600\tfile:file.bin\r\n"),
            std::string::npos);
  auto valid = tool("verify --public " + path("k.pub") + " " + path("file.bin"));
  EXPECT_EQ(valid.exitCode, 0);
  EXPECT_EQ(valid.output, "Die Signatur ist gültig\n");

  // Same length with one letter changed in case, so the content alone must make the old signature
  // fail.
  writeFile(dir / "file.bin", "some Content");
  auto invalid = tool("verify --public " + path("k.pub") + " " + path("file.bin"));
  EXPECT_EQ(invalid.exitCode, 1);
  EXPECT_EQ(invalid.output, "Die Signatur ist nicht gültig\n");
}

TEST_F(ToolCommandTest, EmbedPutsThePayloadIntoABuiltInstaller) {
  // Plain texts suffice here: embedding is expected to store the payload and signature as they
  // are, which the checks below read back.
  writeFile(dir / "installer", "program image");
  writeFile(dir / "payload.tar.gz", "packed suite");
  writeFile(dir / "payload.tar.gz.minisig", "signature text");
  auto embedded = tool("embed " + path("installer") + " " + path("payload.tar.gz") + " " + path("payload.tar.gz.minisig"));
  ASSERT_EQ(embedded.exitCode, 0) << embedded.output;
  auto read = payload::openEmbeddedPayload(dir / "installer");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->signature, "signature text");
  // "packed suite" has 12 bytes. value_or(0) turns a failed lookup into an ordinary mismatch.
  EXPECT_EQ(read->files.size(payload::kPayloadPath).value_or(0), 12u);

  // The command line is well formed and the work fails, hence status 1 and not 2.
  auto missing = tool("embed " + path("installer") + " " + path("nothing.tar.gz") + " " + path("payload.tar.gz.minisig"));
  EXPECT_EQ(missing.exitCode, 1);
}

TEST_F(ToolCommandTest, EmbedRefusesAnOversizedSignatureAndLeavesTheInstallerAlone) {
  writeFile(dir / "installer", "program image");
  writeFile(dir / "payload.tar.gz", "packed suite");
  // One byte above the limit: 65536 + 1 = 65537, the two numbers that the message below must name.
  writeFile(dir / "big.minisig", std::string(payload::kMaxSignatureSize + 1, 's'));
  auto refused = tool("embed " + path("installer") + " " + path("payload.tar.gz") + " " + path("big.minisig"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output, "zrk-payload: die Signaturdatei " + (dir / "big.minisig").string() +
                                " ist mit 65537 Bytes zu groß (höchstens 65536 Bytes)\n");
  // The refusal must come without a trace in the installer, whose bytes are compared with the
  // original text.
  EXPECT_EQ(readFile(dir / "installer"), "program image");
}

TEST_F(ToolCommandTest, MalformedCommandLinesExitWithUsage) {
  // In order: no command at all, an unknown command, a missing file word, an unknown unit and an
  // option without its value. The cases reach UsageError or the argc check at different places,
  // yet all must show the usage text.
  for (std::string arguments : {"", "frobnicate", "sign", "demo --size 12XB --out x", "build --key"}) {
    auto result = tool(arguments);
    EXPECT_EQ(result.exitCode, 2) << arguments;
    EXPECT_NE(result.output.find("Aufruf:"), std::string::npos) << arguments;
  }
}

}  // namespace
}  // namespace zrk::payloadtool
