/*
 * Checks how a command line becomes Args and how a whole Installation is wired from it. One test
 * calls argsFrom directly, on a parsed and on an empty CommandLine. The others use a fixture that
 * points the program folders at a temporary folder, parses the arguments, runs buildInstallation
 * and captures what it prints. They then compare the installation's fields, the captured messages
 * and, for the certificate reader, a container sealed during the test. The environment has to be
 * set before build runs, because the expected folders lie below those values.
 */
#include "main/startup.h"

#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "certs/open_container.h"
#include "certs/seal.h"
#include "certs/zrkcert_reader.h"
#include "platform/environment.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

namespace zrk::startup {
namespace {

TEST(ArgsFromTest, EveryOptionReachesItsField) {
  std::vector<std::string> argv = {
      "-extract=E",        "-portable",          "-silent",           "-configFile=C",
      "-installPath=I",    "-port=70000",        "-test",             "-uninstall",
      "-env=ZRK_X=1",      "-v",                 "-telemetryEndDate=2026-12-31T23:59:59", "-additionalIPs=A",
      "-additionalHostnames=H", "-cert"};
  auto parsed = cli::parse(argv);
  // cli::parse returns either a CommandLine or a failure, so the test stops here before std::get
  // could throw on the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<cli::CommandLine>(parsed));
  auto args = argsFrom(std::get<cli::CommandLine>(parsed));
  EXPECT_EQ(args.ExtractPath, "E");
  EXPECT_TRUE(args.Portable);
  EXPECT_TRUE(args.Silent);
  EXPECT_EQ(args.ConfigFile, "C");
  EXPECT_EQ(args.InstallPath, "I");
  // 70000 lies above the highest TCP port, 65535, which shows that neither the parser nor argsFrom
  // limits or truncates the number.
  EXPECT_EQ(args.FrontendPort, 70000u);
  EXPECT_TRUE(args.IsTest);
  EXPECT_TRUE(args.DoUninstall);
  // Only the first "=" separates the option from its value, so "-env=ZRK_X=1" yields "ZRK_X=1".
  EXPECT_EQ(args.Env, "ZRK_X=1");
  EXPECT_TRUE(args.ShowVersionInfo);
  EXPECT_EQ(args.TelemetryEndDateRaw, "2026-12-31T23:59:59");
  EXPECT_FALSE(args.ExecuteSuccessChecks);
  EXPECT_EQ(args.AdditionalIPs, "A");
  EXPECT_EQ(args.AdditionalHostnames, "H");
  EXPECT_TRUE(args.Cert);
  EXPECT_EQ(args.LogFile, "zrk_installer.log");
  EXPECT_TRUE(config::IsFlagUsed(args.Given, "port"));
  // Each of the 14 arguments carries its value after "=" or has none, so the options given and the
  // arguments match one to one.
  EXPECT_EQ(args.Given.size(), argv.size());

  auto none = argsFrom(cli::CommandLine{});
  EXPECT_FALSE(none.Silent);
  // Without -port the field stays 0; the default port appears only in the DefaultValues that
  // buildInstallation fills.
  EXPECT_EQ(none.FrontendPort, 0u);
  EXPECT_EQ(none.LogFile, "zrk_installer.log");
  EXPECT_FALSE(config::IsFlagUsed(none.Given, "port"));
}

// Start-up with the program folders inside the test folder; what it prints is captured.
class BuildInstallationTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::setEnv("ProgramData", (dir / "data").string()));
    ASSERT_TRUE(platform::setEnv("ProgramFiles", (dir / "files").string()));
    ASSERT_TRUE(platform::setEnv("ZRK_HOST_ROOT", (dir / "host").string()));
  }

  std::unique_ptr<installer::Installation> build(std::vector<std::string> argv) {
    auto parsed = cli::parse(argv);
    // EXPECT is used because the ASSERT macros need a function returning void; after a failed
    // parse the std::get below throws.
    EXPECT_TRUE(std::holds_alternative<cli::CommandLine>(parsed));
    auto* saved = std::cout.rdbuf(printed.rdbuf());
    auto installation = buildInstallation(std::get<cli::CommandLine>(parsed), base::Context());
    // The old buffer must be back before the test ends, because printed is destroyed with the
    // fixture while std::cout lives on.
    std::cout.rdbuf(saved);
    return installation;
  }

  std::filesystem::path configDir() const { return dir / "data" / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana"; }

  std::ostringstream printed;
};

TEST_F(BuildInstallationTest, WiresTheDefaults) {
  auto inst = build({"-silent", "-keepOldLogs", "-test"});
  EXPECT_TRUE(std::filesystem::is_directory(configDir()));
  EXPECT_TRUE(inst->IsSilent);
  EXPECT_TRUE(inst->Args.Silent);
  // argsFrom leaves this flag false, as the test above shows, so it is buildInstallation that
  // turns it on.
  EXPECT_TRUE(inst->Args.ExecuteSuccessChecks);
  EXPECT_TRUE(inst->KeepOldLogs);
  // The -test option sets DefaultValues.IsTest below but does not make this a test version, which
  // is a property of the build.
  EXPECT_FALSE(inst->IsTestVersion);
  EXPECT_EQ(inst->ZRKVersion, "2026-4-0108");
  EXPECT_EQ(inst->InstallerLogFileName, "zrk_installer.log");
  EXPECT_EQ(inst->PayloadPath, "files/payload.tar.gz");
  EXPECT_EQ(inst->DefaultValues.ShellConfigFile, configDir() / "zrk_config.json");
  EXPECT_EQ(inst->DefaultValues.LogDirectory, configDir());
  EXPECT_EQ(inst->DefaultValues.InstallPath, dir / "files" / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana");
  EXPECT_EQ(inst->DefaultValues.FrontendPort, 22220);
  EXPECT_TRUE(inst->DefaultValues.IsTest);
  EXPECT_EQ(inst->ConfigDir(), configDir());
  ASSERT_EQ(inst->ShellConfiguration.ServiceMetaInfos.size(), 4u);
  EXPECT_EQ(inst->ShellConfiguration.ServiceMetaInfos[0].Name, "KTS");
  EXPECT_TRUE(inst->DevSettings.empty());
  EXPECT_TRUE(inst->steps != nullptr);
  // The step list exists but is empty: start-up only wires the installation and plans no steps.
  EXPECT_EQ(inst->steps->size(), 0u);
  EXPECT_TRUE(inst->MH && inst->inputReader && inst->Identifier);
  EXPECT_TRUE(inst->CheckForAdmin && inst->ValidateFileSignature && inst->IOHandler.MkdirAll &&
              inst->IOHandler.MinisignVerify && inst->IOHandler.OpenVerified);
  EXPECT_EQ(printed.str().find("Fehler"), std::string::npos) << printed.str();
}

TEST_F(BuildInstallationTest, MalformedEnvKeepsTheWellFormedPairs) {
  // The value splits at ";" into three parts. "=kaputt" has no name and counts as the one faulty
  // value, while "ZRK_Eigen=a=b" is cut at its first "=" and gives "a=b".
  auto inst = build({"-silent", "-env=ZRK_SkipUpdate=true;=kaputt;ZRK_Eigen=a=b"});
  EXPECT_EQ(inst->DevSettings, (behavior::DevSettings{{"ZRK_Eigen", "a=b"}, {"ZRK_SkipUpdate", "true"}}));
  EXPECT_NE(printed.str().find("Fehler bzgl. übergebener Umgebungsvariablen: 1 fehlerhafter Wert"),
            std::string::npos)
      << printed.str();
}

TEST_F(BuildInstallationTest, AWellFormedTelemetryEndDateStartsWithoutWarning) {
  build({"-silent", "-telemetryEndDate", "2026-12-31T23:59:59"});
  EXPECT_EQ(printed.str().find("Telemetrieenddatum"), std::string::npos) << printed.str();
  // A malformed one never gets this far: the command line refuses it.
  for (std::string bad : {"31.12.2026 23:59:59", "2026-12-31"}) {
    // The first text has the wrong date layout, the second lacks the time of day.
    EXPECT_TRUE(std::holds_alternative<cli::ParseFailure>(cli::parse(std::vector<std::string>{"-telemetryEndDate", bad})));
  }
}


// The certificate reader that start-up wires reads containers sealed for this installation
// (with the development data-centre keys of the build settings) from the configuration folder.
TEST_F(BuildInstallationTest, WiredCertificateReaderOpensContainersSealedForThisInstallation) {
  auto inst = build({"-silent"});
  ASSERT_NE(inst->ZRKCertReader, nullptr);
  EXPECT_FALSE(inst->ZRKCertReader->GetNewest().has_value()) << "no container yet";

  auto keys = certs::loadDataCentreKeys(zrk::testing::readFile(zrk::testing::kDevKeys / "datacentre-signature-dev.pem"),
                                        zrk::testing::readFile(zrk::testing::kDevKeys / "datacentre-encryption-dev.pem"));
  ASSERT_TRUE(keys) << keys.error().text();
  auto cryptoId = inst->Identifier->CryptoID(configDir());
  ASSERT_TRUE(cryptoId) << cryptoId.error().text();
  // The key pair is derived from the CryptoID of the configuration folder, so the container is
  // sealed for the same identity the wired reader has to open it with.
  auto receiver = certs::installationKeyPair(*cryptoId);
  ASSERT_TRUE(receiver) << receiver.error().text();
  std::string archive = zrk::testing::readFile(zrk::testing::kRepoDir / "src/certs/testdata/server-rsa.p12");
  auto sealed = certs::sealContainer(*keys, receiver->PublicKey,
                                     crypto::Bytes(archive.begin(), archive.end()));
  ASSERT_TRUE(sealed) << sealed.error().text();
  zrk::testing::writeFile(configDir() / "zrkcerts" / "praxis.zrkc", std::string(sealed->begin(), sealed->end()));

  // The reader was wired before the container was written, so GetNewest has to look into the
  // folder at the time of the call.
  auto found = inst->ZRKCertReader->GetNewest();
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(found->Certificate.empty());
}

}  // namespace
}  // namespace zrk::startup
