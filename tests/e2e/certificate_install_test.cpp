// Runs the built installer with -cert against the local stand-in of the operator's services:
// the certificate is ordered, stored and reported, and the checks after the installation
// probe the demo suite's ports.

#ifdef ZRK_HAVE_HTTPLIB

#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zrk/settings.h>
#include <httplib.h>

#include "certs/certificate_records.h"
#include "e2e/install_run.h"
#include "global/credentials.h"
#include "platform/environment.h"
#include "platform/tcp_probe.h"
#include "standin.h"
#include "standin_run.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zrk::testing::kDevKeys;
using zrk::testing::kIdentityTool;
using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;

std::string fileText(const fs::path& path) { return fs::exists(path) ? readFile(path) : std::string(); }

// The suite's seven ports from `base` on (frontend, its TLS port, backend; the modules follow
// the backend in steps of ten), all free when nothing listens on them.
std::optional<int> freePortBlock() {
  // The start lies between 30000 and 54950 (30000 plus 0 to 499 times 50) and moves on in steps of
  // 97. A base stays below 60000, so its highest port, base + 42, still fits 16 bits.
  for (int base = 30000 + static_cast<int>(std::random_device()() % 500) * 50; base < 60000; base += 97) {
    bool free = true;
    for (int port : {base, base + 1, base + 2, base + 12, base + 22, base + 32, base + 42}) {
      // A connect that succeeds means the port is taken. After the first such port, && skips the
      // remaining probes of this block, which may wait up to 200 ms each.
      free = free && !platform::tcpConnects("127.0.0.1", static_cast<std::uint16_t>(port), std::chrono::milliseconds(200));
    }
    if (free) return base;
  }
  return std::nullopt;
}

class CertificateInstallTest : public InstallRunTest {
 protected:
  void SetUp() override {
    InstallRunTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    if (runCommand("minisign -v").exitCode != 0) GTEST_SKIP() << "minisign is missing on this machine";
    std::vector<std::pair<std::string, std::string>> none;
    auto parsed = standin::parseOptions({"--state-dir", (dir / "standin").string(), "--dev-keys",
                                         kDevKeys.string()},
                                        none);
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto created = standin::StandIn::Create(std::move(*parsed));
    ASSERT_TRUE(created) << created.error().text();
    standIn_ = std::move(*created);
    standin::registerAllRoles(*standIn_);
    ASSERT_TRUE(standIn_->start());
    // Child processes take over the environment at their start, so this must be set before install
    // is called.
    ASSERT_TRUE(platform::setEnv("ZRK_STANDIN_ENDPOINTS", standIn_->endpointsFile().string()));
    auto base = freePortBlock();
    ASSERT_TRUE(base) << "no free block of loopback ports";
    frontendPort_ = *base;
    // Doubled braces are literal ones for fmt. A base of 30000 writes the ports 30000, 30001 and
    // 30002.
    zrk::testing::writeFile(dir / "ports.json", fmt::format(R"({{"FrontendPort": {}, "FrontendTLSPort": {}, "BackendPort": {}}})",
                                                            *base, *base + 1, *base + 2));
  }

  // gtest calls this even when SetUp skipped or failed, so standIn_ may still be null here. The
  // variable is removed so that later tests in the same process do not inherit it.
  void TearDown() override {
    InstallRunTest::TearDown();
    (void)platform::unsetEnv("ZRK_STANDIN_ENDPOINTS");
  }

  // Joins the error stream to the output so that tests can search both. The text in `more` reaches
  // the shell unquoted, so a caller has to quote it where needed.
  zrk::testing::CommandResult install(const std::string& more = "") {
    return runCommand("cd " + shellQuote(dir.path().string()) + " && " + shellQuote(kInstaller.string()) +
                      " -silent -cert -configFile=" + shellQuote((dir / "ports.json").string()) + " " + more + " 2>&1");
  }

  std::vector<standin::ReceivedRequest> received(const std::string& path) {
    std::vector<standin::ReceivedRequest> found;
    for (auto& request : standIn_->received("certificateBackend")) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  std::unique_ptr<standin::StandIn> standIn_;
  int frontendPort_ = 0;
};

TEST_F(CertificateInstallTest, OrdersStoresAndReportsTheCertificateAndProbesTheSuite) {
  // Lets the availability service report the port as reachable, which leads to the "Achtung"
  // warning expected below.
  standIn_->setFailure("portAvailability", "reachable");
  auto result = install();
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("ZRK-Zertifikat installieren war erfolgreich"));
  EXPECT_THAT(result.output, HasSubstr("Das ZRK wurde erfolgreich installiert"));
  EXPECT_THAT(result.output, HasSubstr("Alle ZRK Endpunkte sind erreichbar"));
  EXPECT_THAT(result.output, HasSubstr(fmt::format("Der Link zur Infoseite: http://localhost:{}", frontendPort_)));
  EXPECT_THAT(result.output, HasSubstr(fmt::format(
                                 "Achtung: Das ZRK ist über das Internet erreichbar! Bitte schließen Sie den Port {}.", frontendPort_)));
  auto asked = standIn_->received("portAvailability");
  // The service must be asked exactly once, and about the frontend port; the size is asserted
  // first because asked[0] needs an element.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, fmt::format("/api/port-availability/{}", frontendPort_));

  const fs::path certs = machine.configDir() / "zrkcerts";
  ASSERT_TRUE(fs::exists(certs / "zrk_certificate.zrkc")) << result.output;
  EXPECT_EQ(fileText(certs / "zrk_standin_root.pem"), standIn_->caPem());

  auto orders = received("/zrk/certificate/order");
  ASSERT_EQ(orders.size(), 1u);
  auto order = certs::DecodeCertificateRequest(orders[0].body);
  ASSERT_TRUE(order);
  const std::string tool = shellQuote(kIdentityTool.string());
  const std::string config = shellQuote(machine.configDir().string());
  auto instance = runCommand(tool + " instance-id --config " + config + " 2>&1");
  ASSERT_EQ(instance.exitCode, 0) << instance.output;
  // Keeps the first line only. Without a newline, find gives npos and substr keeps the whole text.
  std::string instanceId = instance.output.substr(0, instance.output.find('\n'));
  EXPECT_EQ(order->InstanceID, instanceId);

  // The ZRK certificate reader opens the stored container; openssl reads its leaf.
  const fs::path leaf = dir / "leaf.pem";
  auto opened = runCommand(tool + " open --config " + config + " --reader zrkcert --pem-out " + shellQuote(leaf.string()) +
                           " " + shellQuote((certs / "zrk_certificate.zrkc").string()) + " 2>&1");
  ASSERT_EQ(opened.exitCode, 0) << opened.output;
  auto shown = runCommand("openssl x509 -in " + shellQuote(leaf.string()) + " -noout -subject -fingerprint -sha1 2>&1");
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_THAT(shown.output, HasSubstr("CN = " + instanceId));
  // 12 is the length of "Fingerprint=". The fingerprint ends the output, so the rest of the text
  // is taken; dropping colons and the newline turns "AB:CD" into "ABCD", the form the status
  // report carries.
  std::string fingerprint = shown.output.substr(shown.output.find("Fingerprint=") + 12);
  std::erase(fingerprint, ':');
  std::erase(fingerprint, '\n');

  auto reports = received("/zrk/certificate/status");
  ASSERT_EQ(reports.size(), 1u);
  auto report = certs::DecodeInstallationStatusRequest(reports[0].body);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->Success);
  EXPECT_EQ(report->InstanceID, instanceId);
  EXPECT_EQ(report->ZRKCertificateFingerprint, fingerprint);

  // Neither the subscription key nor the activation key reaches the console or a log file.
  const std::string subscription = global::GetCredential(settings::testVersion == "true"
                                                             ? global::Credential::CertBackendSubscriptionTest
                                                             : global::Credential::CertBackendSubscriptionProd);
  for (const auto& secret : {subscription, order->ActivationKey}) {
    // An empty text is contained in every string, so the checks below would fail for the wrong
    // reason.
    ASSERT_FALSE(secret.empty());
    EXPECT_THAT(result.output, Not(HasSubstr(secret)));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      // Looks for ".log" anywhere in the path, so a name such as "a.log.1" is searched as well.
      if (entry.is_regular_file() && entry.path().string().find(".log") != std::string::npos) {
        EXPECT_THAT(fileText(entry.path()), Not(HasSubstr(secret))) << entry.path();
      }
    }
  }
}

TEST_F(CertificateInstallTest, AFailingBackendEndsWithTheWarningAndExitCodeZero) {
  standIn_->setFailure("certificateBackend", "code:1505");
  // One real run with the real pauses: three attempts, 5 seconds after each.
  auto result = install();
  // A failed certificate order is not critical: the installation still ends with 0 and falls back
  // to a self-signed certificate.
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr("ZRK-Zertifikat installieren war nicht erfolgreich (kein kritischer Fehler)"));
  EXPECT_THAT(result.output, HasSubstr("technischer Code: 1505 (ZRK Certificate creation failed)"));
  EXPECT_THAT(result.output, HasSubstr("Dafür wird ein selbst signiertes Zertifikat als Fallback genutzt."));
  // Three orders confirm the retries. With no certificate installed, no status report is expected.
  EXPECT_EQ(received("/zrk/certificate/order").size(), 3u);
  EXPECT_TRUE(received("/zrk/certificate/status").empty());
}

TEST_F(CertificateInstallTest, AClosedModulePortAndAFailingPortQuestionOnlyWarn) {
  standIn_->setFailure("portAvailability", "status:503");
  // Something else holds the KTS module's port and speaks no TLS there: the suite cannot open
  // it and the probe never gets an answer. The check gives up after its real 15 seconds.
  httplib::Server squatter;
  squatter.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  // Binding before the thread starts means the port is already held when the installer runs, and a
  // failed bind ends the test here. The port is the first module's: the backend's base + 2 plus
  // ten.
  ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", frontendPort_ + 12));
  // listen_after_bind blocks until stop is called, hence the thread. Nothing between here and join
  // may return early, because destroying a joinable std::thread terminates the process; the exit
  // code is therefore asserted only after the join.
  std::thread serving([&] { squatter.listen_after_bind(); });
  auto result = install();
  // Has to come before join, which would otherwise wait for a server that keeps listening.
  squatter.stop();
  serving.join();
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.output, HasSubstr(fmt::format("Der KTS-Fachservice unter dem Port {} ist nicht erreichbar.", frontendPort_ + 12)));
  // One unreachable module is enough to withhold the message that the endpoints are reachable.
  EXPECT_THAT(result.output, Not(HasSubstr("Alle ZRK Endpunkte sind erreichbar")));
  EXPECT_THAT(result.output, HasSubstr(fmt::format("Erreichbarkeitsprüfung des ZRK über das Internet über Port {} ist "
                                                   "fehlgeschlagen: expected status codes 200 or 404; got '503'",
                                                   frontendPort_)));
}

}  // namespace
}  // namespace zrk::e2e

#endif  // ZRK_HAVE_HTTPLIB
