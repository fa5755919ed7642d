#include "container_commands.h"

#include <filesystem>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "certs/test_pki.h"
#include "identity_tool.h"
#include "platform/environment.h"
#include "support/build_paths.h"
#include "support/machine_folders.h"

namespace zrk::tools {
namespace {

namespace fs = std::filesystem;
using certs::testing::Encryption;
using certs::testing::KeyKind;
using certs::testing::Pki;

#ifdef _WIN32
#define SKIP_WITHOUT_OPENSSL() GTEST_SKIP() << "needs the openssl command"
#else
#define SKIP_WITHOUT_OPENSSL() (void)0
#endif

struct ContainerRun {
  int code;
  std::string out;
  std::string err;
};

ContainerRun runTool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int code = isContainerCommand(args) ? runContainerCommand(args, out, err) : runIdentityTool(args, out, err);
  return {code, out.str(), err.str()};
}

// The development data-centre keys of the project.
fs::path devKey(std::string_view name) { return zrk::testing::kDevKeys / name; }

// Each test on its own host root (machine GUID) and two installations.
class ContainerCommandsTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_OPENSSL();
    fs::create_directories(config);
    fs::create_directories(otherConfig);
    ASSERT_EQ(runTool({"instance-id", "--config", config.string(), "--create"}).code, 0);
    ASSERT_EQ(runTool({"instance-id", "--config", otherConfig.string(), "--create"}).code, 0);
  }

  fs::path archive(KeyKind kind, const std::string& name = "") {
    const std::string server = name.empty() ? (kind == KeyKind::RSA ? "tool-rsa" : "tool-ec") : name;
    fs::path path = dir / (server + ".p12");
    certs::testing::writeBytes(path, Pki::instance().pkcs12(server, kind, 90, Encryption::AES));
    return path;
  }

  ContainerRun seal(const fs::path& p12, std::vector<std::string> receiver, const fs::path& out,
           std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"seal", "--pkcs12", p12.string(),
                                     "--signature-key", devKey("datacentre-signature-dev.pem").string(),
                                     "--encryption-key", devKey("datacentre-encryption-dev.pem").string(),
                                     "--out", out.string()};
    args.insert(args.end(), receiver.begin(), receiver.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(args);
  }

  fs::path config = dir / "config";
  fs::path otherConfig = dir / "other";
};

TEST_F(ContainerCommandsTest, SealedForAFolderOpensInBothReadersOfThatFolderOnly) {
  fs::path container = dir / "x.zrkc";
  auto sealed = seal(archive(KeyKind::RSA), {"--config", config.string()}, container);
  ASSERT_EQ(sealed.code, 0) << sealed.err;
  EXPECT_EQ(fs::status(container).permissions() & fs::perms::all, fs::perms(0644));

  // The end of validity as the openssl command reads it: "notAfter=2027-03-31 06:16:13Z".
  auto endDate = zrk::testing::runCommand(
      "openssl x509 -noout -enddate -dateopt iso_8601 -in " +
      zrk::testing::shellQuote(Pki::instance().server("tool-rsa", KeyKind::RSA, 90).string()));
  ASSERT_EQ(endDate.exitCode, 0);
  std::string notAfter = endDate.output.substr(endDate.output.find('=') + 1);
  notAfter[notAfter.find(' ')] = 'T';

  for (std::string reader : {"zrkcert", "vrix"}) {
    SCOPED_TRACE(reader);
    auto opened = runTool({"open", "--config", config.string(), "--reader", reader, container.string()});
    ASSERT_EQ(opened.code, 0) << opened.err;
    EXPECT_NE(opened.out.find("subject:    CN=tool-rsa\n"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("issuer:     CN=ZRK Test CA\n"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("chain:      2 certificate(s)\n"), std::string::npos) << opened.out;
    EXPECT_NE(opened.out.find("not after:  " + notAfter), std::string::npos) << opened.out << notAfter;
    EXPECT_NE(opened.out.find("key:        RSA (not shown)\n"), std::string::npos) << opened.out;

    auto foreign = runTool({"open", "--config", otherConfig.string(), "--reader", reader, container.string()});
    EXPECT_EQ(foreign.code, 1);
    EXPECT_EQ(foreign.err, "konnte x.zrkc nicht entschlüsseln: message authentication failed\n");
  }
}

TEST_F(ContainerCommandsTest, SealedForAnActivationKeyOpensAndThePemOutputIsReadByOpenssl) {
  auto key = runTool({"activation-key", "--config", config.string()});
  ASSERT_EQ(key.code, 0) << key.err;
  std::string activationKey = key.out.substr(0, key.out.find('\n'));
  fs::path container = dir / "y.zrkc";
  ASSERT_EQ(seal(archive(KeyKind::EC), {"--activation-key", activationKey}, container).code, 0);

  // The ZRK certificate reader takes every PRIVATE KEY block for an RSA key.
  auto strict = runTool({"open", "--config", config.string(), container.string()});
  EXPECT_EQ(strict.code, 1);
  EXPECT_TRUE(strict.err.starts_with("konnte PKCS1 Private Key in y.zrkc nicht parsen: ")) << strict.err;

  fs::path pem = dir / "out.pem";
  certs::testing::writeBytes(pem, crypto::Bytes{'o', 'l', 'd'});
  fs::permissions(pem, fs::perms(0644));
  auto opened = runTool({"open", "--config", config.string(), "--reader", "vrix", "--pem-out", pem.string(), container.string()});
  ASSERT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(fs::status(pem).permissions() & fs::perms::all, fs::perms(0600));
  auto subject = zrk::testing::runCommand("openssl x509 -noout -subject -in " + zrk::testing::shellQuote(pem.string()));
  EXPECT_EQ(subject.output, "subject=CN = tool-ec\n");
  auto keyCheck = zrk::testing::runCommand("openssl pkey -noout -in " + zrk::testing::shellQuote(pem.string()) + " 2>&1");
  EXPECT_EQ(keyCheck.exitCode, 0) << keyCheck.output;
}

TEST_F(ContainerCommandsTest, RefusalsOfSealAndOpen) {
  fs::path container = dir / "v.zrkc";
  ASSERT_EQ(seal(archive(KeyKind::RSA), {"--config", config.string()}, container, {"--version", "2"}).code, 0);
  auto zrk = runTool({"open", "--config", config.string(), container.string()});
  EXPECT_EQ(zrk.err, "ZRKCert Container Version '2' stimmt bei v.zrkc nicht\n");
  auto vrix = runTool({"open", "--config", config.string(), "--reader", "vrix", container.string()});
  EXPECT_EQ(vrix.err, "vRIX Version stimmt bei v.zrkc nicht\n");

  fs::path locked = dir / "locked.p12";
  Pki::instance().server("tool-rsa", KeyKind::RSA, 90);
  certs::testing::openssl("pkcs12 -export -passout pass:geheim -inkey " +
                          zrk::testing::shellQuote((Pki::instance().caKey()).string()) + " -in " +
                          zrk::testing::shellQuote(Pki::instance().caCrt().string()) + " -out " +
                          zrk::testing::shellQuote(locked.string()));
  auto refused = seal(locked, {"--config", config.string()}, dir / "z.zrkc");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "PKCS#12-Archiv lässt sich nicht mit leerem Passwort öffnen: pkcs12: decryption password incorrect\n");
  EXPECT_FALSE(fs::exists(dir / "z.zrkc"));

  auto swapped = runTool({"seal", "--pkcs12", archive(KeyKind::RSA).string(), "--signature-key",
                      devKey("datacentre-encryption-dev.pem").string(), "--encryption-key",
                      devKey("datacentre-signature-dev.pem").string(), "--config", config.string(), "--out",
                      (dir / "s.zrkc").string()});
  EXPECT_EQ(swapped.code, 1);
  EXPECT_EQ(swapped.err, "Rechenzentrumsschlüssel: Signaturschlüssel ist kein Ed25519-Schlüssel\n");
}

TEST(ContainerCommandsUsageTest, MalformedCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"seal"},
      {"seal", "--pkcs12", "a", "--signature-key", "b", "--encryption-key", "c", "--out", "d"},
      {"seal", "--pkcs12", "a", "--signature-key", "b", "--encryption-key", "c", "--out", "d", "--config", "e",
       "--activation-key", "f"},
      {"seal", "--pkcs12", "a", "--signature-key", "b", "--encryption-key", "c", "--out", "d", "--config", "e",
       "--version", "-1"},
      {"seal", "--pkcs12"},
      {"open"},
      {"open", "a", "b"},
      {"open", "--reader", "other", "a"},
      {"open", "--unknown", "a"},
  };
  for (const auto& args : cases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(runContainerCommand(args, out, err), 2) << ::testing::PrintToString(args);
    EXPECT_NE(err.str().find("usage: zrk-identity seal"), std::string::npos);
    EXPECT_TRUE(out.str().empty());
  }
}

}  // namespace
}  // namespace zrk::tools
