// No built-in secret reaches the console, any file the installer writes or any telemetry item,
// in any mode; the runs that talk to the operator's services talk to the local stand-in. The
// Windows build's counterpart under Wine is tests/e2e/windows/cases/secrets.sh; both take the
// secrets from secret_list.h.

#ifdef ZRK_HAVE_HTTPLIB

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "certs/certificate_records.h"
#include "crypto/pem.h"
#include "e2e/install_run.h"
#include "e2e/secret_list.h"
#include "e2e/shell_words.h"
#include "identity/seed_file.h"
#include "installer/purge_script.h"
#include "ingestion.h"
#include "platform/environment.h"
#include "roles.h"
#include "standin.h"
#include "standin_run.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using zrk::testing::kDevKeys;
using zrk::testing::kIdentityTool;
using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;


class SecretsTest : public InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir / "work");
    zrk::testing::writeFile(dir / "stop", "");
    // A folder with foreign content is never emptied: that installation fails and reports itself.
    zrk::testing::writeFile(dir / "foreign" / "notes.txt", "not the suite's");
    // The operator's certificate backend, its port question and the telemetry ingestion.
    std::vector<std::pair<std::string, std::string>> none;
    auto options = standin::parseOptions(
        {"--state-dir", (dir / "standin").string(), "--dev-keys", kDevKeys.string()}, none);
    ASSERT_TRUE(options) << options.error().text();
    auto created = standin::StandIn::Create(std::move(*options));
    ASSERT_TRUE(created) << created.error().text();
    standIn_ = std::move(*created);
    standin::registerCertificateBackend(*standIn_);
    standin::registerPortAvailability(*standIn_);
    ingestion_.registerOn(standIn_->addRole("ingestion", /*tls=*/false));
    ASSERT_TRUE(standIn_->start());
    ASSERT_TRUE(platform::setEnv("ZRK_STANDIN_ENDPOINTS", standIn_->endpointsFile().string()));
  }

  void TearDown() override {
    InstallRunTest::TearDown();
    (void)platform::unsetEnv("ZRK_STANDIN_ENDPOINTS");
    ingestion_.release();
    if (standIn_) standIn_->stop();
  }

  // The activation keys of the certificates the installer ordered.
  std::vector<std::string> activationKeys() const {
    std::vector<std::string> keys;
    for (const auto& request : standIn_->received("certificateBackend")) {
      if (request.path != "/zrk/certificate/order") continue;
      auto order = certs::DecodeCertificateRequest(request.body);
      if (order) keys.push_back(order->ActivationKey);
    }
    return keys;
  }

  // The private key of the stored certificate container, as the identity tool opens it into
  // `pemFile`; empty when there is none.
  crypto::Bytes certificateKey(const fs::path& pemFile) const {
    const fs::path container = machine.configDir() / "zrkcerts" / "zrk_certificate.zrkc";
    if (!fs::exists(container)) return {};
    const std::string tool = q(kIdentityTool);
    auto opened = runCommand(tool + " open --config " + q(machine.configDir()) + " --reader zrkcert --pem-out " +
                             q(pemFile) + " " + q(container) + " 2>&1");
    EXPECT_EQ(opened.exitCode, 0) << opened.output;
    for (auto& block : crypto::pemDecodeAll(readFile(pemFile))) {
      if (block.type == "PRIVATE KEY") return block.bytes;
    }
    return {};
  }

  // Runs the installer with `options` (the machine's folders are the test's own); standard
  // output and errors together.
  std::string run(const std::string& options, const std::string& environment) {
    return runCommand("cd " + q(dir / "work") + " && env " + environment + " " + q(kInstaller) + " " +
                      options + " </dev/null 2>&1")
        .output;
  }

  // Declared first so that it outlives the stand-in's server that uses it.
  standin::IngestionRole ingestion_;
  std::unique_ptr<standin::StandIn> standIn_;
};

TEST_F(SecretsTest, NoModeShowsOrWritesABuiltInSecret) {
  auto secrets = builtInSecrets();
  ASSERT_FALSE(secrets.empty());
  const std::string out = q(dir / "work" / "out");
  struct Case {
    std::string name;
    std::string options;
    std::string done = "";         // shown when the run did its work
    std::string environment = "";  // variables for this run
  };
  const Case cases[] = {
      {"version", "-v"},
      {"help", "-h"},
      {"malformed command line", "-nosuchoption"},
      {"extract", "-silent -test -extract=" + out, "Das ZRK wurde erfolgreich extrahiert"},
      {"extract with the most detailed logging and developer settings",
       "-silent -test -env='ZRK_LogLevel=5;ZRK_UseVRIXDevBackend=true' -extract=" + out + "-2"},
      // The demo shell ends as soon as it has started when its stop file exists.
      {"portable", "-silent -test -portable", "Portable Modus wurde erfolgreich ausgeführt",
       "ZRK_SHELL_STOP_FILE=" + q(dir / "stop")},
      {"installation", "-silent -configFile=" + q(configFileWithFreePorts()), "Das ZRK wurde erfolgreich installiert"},
      {"uninstallation", "-silent -uninstall", "Das ZRK wurde erfolgreich deinstalliert", "ZRK_TEST_PURGE_DELAY=0"},
      {"failed installation, reported to telemetry", "-silent -installPath=" + q(dir / "foreign"),
       "Der Installationsordner wird nicht geleert"},
      // Left installed: the certificate container is read at the end; the fixture uninstalls.
      {"installation ordering a certificate", "-silent -cert -configFile=" + q(configFileWithFreePorts()),
       "ZRK-Zertifikat installieren war erfolgreich"},
  };
  std::vector<std::pair<std::string, std::string>> consoles;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    consoles.emplace_back(c.name, run(c.options, c.environment));
    if (!c.done.empty()) {
      EXPECT_NE(consoles.back().second.find(c.done), std::string::npos) << consoles.back().second;
    }
  }
  // The uninstallation's purge deletes in the background: the folders are read once it is done.
  const auto purgeDone = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path(), ec), end; it != end; it.increment(ec)) {
      if (ec || it->path().filename().string().find(installer::kPurgeNameMarker) != std::string::npos) return false;
    }
    return !ec;
  };
  for (int wait = 0; wait < 600 && !purgeDone(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(purgeDone()) << "the uninstallation's purge did not end within a minute";
  // The secrets the runs made: the seed (in its own file only), the activation keys sent to
  // the backend and the private key of the ordered certificate (in its container only).
  std::set<fs::path> secretFiles;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename() != identity::kSeedFileName) continue;
    auto added = addSeed(secrets, entry.path());
    ASSERT_TRUE(added) << added.error().text();
    secretFiles.insert(entry.path());
  }
  EXPECT_FALSE(secretFiles.empty()) << "no run created a seed";
  const auto keys = activationKeys();
  EXPECT_FALSE(keys.empty()) << "no run ordered a certificate";
  for (const auto& key : keys) secrets.push_back({"activation key", key});
  const fs::path keyFile = dir / "opened-certificate.pem";
  const crypto::Bytes certificateKey = this->certificateKey(keyFile);
  EXPECT_FALSE(certificateKey.empty()) << "no certificate was stored";
  if (!certificateKey.empty()) addCertificateKey(secrets, certificateKey);
  secretFiles.insert(keyFile);
  if (fs::exists(machine.configDir() / "zrkcerts")) {
    for (const auto& entry : fs::recursive_directory_iterator(machine.configDir() / "zrkcerts")) {
      secretFiles.insert(entry.path());
    }
  }

  for (const auto& [name, console] : consoles) {
    EXPECT_EQ(secretsIn(console, secrets), std::vector<std::string>{}) << name << ":\n" << console;
  }
  // Everything any run left behind: logs, configuration and the unpacked files.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file() || secretFiles.contains(entry.path())) continue;
    EXPECT_EQ(secretsIn(readFile(entry.path()), secrets), std::vector<std::string>{}) << entry.path();
  }
  // Every telemetry item; the instrumentation key belongs in the envelope's "iKey" and, without
  // its dashes, in the envelope's "name" only.
  const auto items = ingestion_.items();
  const auto reportsTheFailedInstallation = [](const nlohmann::json& item) {
    const auto exceptions = item.value("/data/baseData/exceptions"_json_pointer, nlohmann::json::array());
    return std::any_of(exceptions.begin(), exceptions.end(), [](const nlohmann::json& exception) {
      return exception.value("message", "").find("Vorbereitung der Installation ist mit Exit Code 16 fehlgeschlagen") !=
             std::string::npos;
    });
  };
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), reportsTheFailedInstallation))
      << "the failed installation sent nothing";
  for (auto item : items) {
    item.erase("iKey");
    item.erase("name");
    EXPECT_EQ(secretsIn(item.dump(), secrets), std::vector<std::string>{}) << item.dump();
  }
}

}  // namespace
}  // namespace zrk::e2e

#endif  // ZRK_HAVE_HTTPLIB
