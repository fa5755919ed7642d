// The step "ZRK-Zertifikat installieren" with the real ordering client and certificate
// readers against the local stand-in of the backend: real HTTPS, real sealed containers.

#ifdef ZRK_HAVE_HTTPLIB

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zrk/settings.h>

#include "certs/certificate_client.h"
#include "certs/seal.h"
#include "certs/zrkcert_reader.h"
#include "identity/id_provider.h"
#include "installer/certificate_step.h"
#include "installer/test_installation.h"
#include "net/http.h"
#include "standin.h"
#include "steps/steps.h"
#include "standin_run.h"
#include "support/command.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr const char* kSubscriptionKey = "stand-in-subscription-key-0000000";

// Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value.
// Unreadable PEM files therefore mark the test as failed and yield empty keys instead of
// dereferencing an error. The readers in attachClient take their public keys from settings, so
// these private keys have to match them for a container to open.
certs::DataCentrePrivateKeys devKeys() {
  auto keys = certs::loadDataCentreKeys(zrk::testing::readFile(fs::path(ZRK_TEST_DATA_DIR) / "datacentre-signature-dev.pem"),
                                        zrk::testing::readFile(fs::path(ZRK_TEST_DATA_DIR) / "datacentre-encryption-dev.pem"));
  EXPECT_TRUE(keys) << keys.error().text();
  return keys ? *keys : certs::DataCentrePrivateKeys{};
}

class CertificateStandInTest : public testing::InstallationTest {
 protected:
  // A year of validity lies well above the 120-day renewal margin. Tests that need another
  // validity call startStandIn again, which replaces this instance.
  void SetUp() override { startStandIn(24h * 365); }

  void startStandIn(std::chrono::hours leafValidity) {
    standIn.reset();
    standin::Options options;
    options.stateDir = dir.path() / ("standin-" + std::to_string(leafValidity.count()));
    options.dataCentreKeys = devKeys();
    options.subscriptionKey = kSubscriptionKey;
    options.leafValidity = leafValidity;
    auto created = standin::StandIn::Create(std::move(options));
    ASSERT_TRUE(created) << created.error().text();
    standIn = std::move(*created);
    standin::registerAllRoles(*standIn);
    ASSERT_TRUE(standIn->start());
    attachClient();
  }

  // A fresh client and reader, as start-up builds them, on the stand-in.
  void attachClient() {
    // The machine GUID is a constant, so the instance identifier does not depend on the host that
    // runs the tests. The same identifier object goes into inst and into both readers, which keeps
    // the ordering side and the opening side on one identity.
    auto identifier = identity::NewIdentifierWith(nullptr, true, {.machineGuid = [] {
      return base::Result<std::string>("3b0c6f0e-2d1a-4c55-8d3e-9a7b6c5d4e3f");
    }});
    inst->Identifier = identifier;
    std::string sig(settings::dataCentreSignaturePublicKey), enc(settings::dataCentreEncryptionPublicKey);
    auto vrix = certs::vrix::NewReader(nullptr, sig, enc, identifier, {.configDir = [this] { return configDir; }});
    auto transport = net::NewTransport({.caPem = standIn->caPem()});
    ASSERT_TRUE(transport);
    auto client = std::make_shared<certs::ZRKCertificateClient>(standIn->url("certificateBackend"), *transport, vrix,
                                                                inst->IOHandler);
    client->SetAdditionalHeader("Ocp-Apim-Subscription-Key", kSubscriptionKey);
    inst->ZRKCertClient = client;
    inst->ZRKCertReader = certs::zrkcert::New(nullptr, sig, enc, inst->IOHandler, identifier,
                                              {.configDir = [this] { return configDir; }});
  }

  std::vector<standin::ReceivedRequest> received(const std::string& path) {
    std::vector<standin::ReceivedRequest> found;
    for (auto& request : standIn->received("certificateBackend")) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // Null until startStandIn has succeeded. received() and attachClient() dereference it without a
  // check.
  std::unique_ptr<standin::StandIn> standIn;
};

TEST_F(CertificateStandInTest, TheStoredContainerOpensWithTheReaderAndIsReported) {
  auto outcome = installZRKCertificate(*inst, base::Context());
  ASSERT_EQ(outcome.code, 0);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  // This reader was not used by the step, so the certificate it returns has to come from the files
  // below configDir and not from anything the step's own reader might hold.
  auto newest = certs::zrkcert::New(nullptr, std::string(settings::dataCentreSignaturePublicKey),
                                    std::string(settings::dataCentreEncryptionPublicKey), inst->IOHandler, inst->Identifier,
                                    {.configDir = [this] { return configDir; }})
                    ->GetNewest();
  ASSERT_TRUE(newest.has_value());
  auto instanceID = inst->Identifier->InstanceID(configDir);
  ASSERT_TRUE(instanceID);
  EXPECT_EQ(newest->Leaf.subject, "CN=" + *instanceID);
  // The backend names the root file in its answer, and the stored bytes must equal the CA that the
  // transport already uses for HTTPS.
  EXPECT_EQ(zrk::testing::readFile(configDir / "zrkcerts" / "zrk_standin_root.pem"), standIn->caPem());

  auto reports = received("/zrk/certificate/status");
  ASSERT_EQ(reports.size(), 1u);
  auto report = certs::DecodeInstallationStatusRequest(reports[0].body);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->Success);
  EXPECT_EQ(report->InstanceID, *instanceID);
  // The reported fingerprint is compared with one computed outside the program, so the openssl
  // command has to be available. Its output is cut after the "=" and loses colons and the line
  // end: "Fingerprint=0A:1B" becomes "0A1B", the form used in the report.
  auto leafFile = dir.path() / "leaf.der";
  zrk::testing::writeFile(leafFile, std::string(newest->Leaf.der.begin(), newest->Leaf.der.end()));
  auto openssl = zrk::testing::runCommand("openssl x509 -inform der -noout -fingerprint -sha1 -in " +
                                          zrk::testing::shellQuote(leafFile.string()));
  ASSERT_EQ(openssl.exitCode, 0) << openssl.output;
  std::string fingerprint = openssl.output.substr(openssl.output.find('=') + 1);
  std::erase(fingerprint, ':');
  std::erase(fingerprint, '\n');
  EXPECT_EQ(report->ZRKCertificateFingerprint, fingerprint);
}

// Sends one backend answer after another through the whole step. The table separates three
// results: everything stored, a storing failure that is only reported while the step still ends
// with 0, and an order that fails in every attempt and ends with 901.
TEST_F(CertificateStandInTest, BackendAnswers) {
  struct Case {
    const char* failure;
    int code;
    bool warning;
    // One order when the first attempt goes through; three when each attempt fails, which is the
    // first try plus kCertificateOrderRetries = 2.
    std::size_t orders;
    bool reported;
    bool success;
    // Expected content of "zrkcerts" in sorted order, because the found names are sorted before
    // the comparison.
    std::vector<std::string> files;
    std::string errorPart;
  };
  for (const Case& c : {
           Case{"code:1501", 0, false, 1, true, true, {"zrk_certificate.zrkc", "zrk_standin_root.pem"}, ""},
           Case{"empty-root-name", 0, false, 1, true, true, {"zrk_certificate.zrkc", "zrk_root_cert.pem"}, ""},
           Case{"path-name", 0, false, 1, true, false, {"zrk_standin_root.pem"}, ""},
           Case{"code:1504", kExitCertificate, true, 3, false, false, {},
                "technischer Code: 1504 (ZRK Certificate Order Request failed verification)"},
           Case{"oversized", kExitCertificate, true, 3, false, false, {},
                "Die Antwort für die ZRK-Zertifikatsanfrage konnte nicht gelesen werden: die Antwort ist größer als"},
           Case{"non-json", kExitCertificate, true, 3, false, false, {},
                "Die Antwort für die ZRK-Zertifikatsanfrage konnte nicht gelesen werden: die Antwort ist kein gültiges JSON"},
       }) {
    // Without this the certificate stored by the previous case, valid for a year, would be found
    // by the reader, and the step would end before ordering anything.
    fs::remove_all(configDir / "zrkcerts");
    standIn->clearReceived();
    standIn->setFailure("certificateBackend", c.failure);
    sleeps.clear();
    attachClient();
    auto outcome = installZRKCertificate(*inst, base::Context());
    EXPECT_EQ(outcome.code, c.code) << c.failure;
    EXPECT_EQ(outcome.error.has_value() && base::isWarning(*outcome.error), c.warning) << c.failure;
    if (!c.errorPart.empty()) {
      ASSERT_TRUE(outcome.error) << c.failure;
      EXPECT_THAT(outcome.error->text(), ::testing::HasSubstr(c.errorPart));
      // The pause follows every failed attempt, the last one included, so three attempts give
      // three pauses and not two.
      EXPECT_THAT(sleeps, ElementsAre(5s, 5s, 5s)) << c.failure;
    }
    EXPECT_EQ(received("/zrk/certificate/order").size(), c.orders) << c.failure;
    auto reports = received("/zrk/certificate/status");
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u) << c.failure;
    if (c.reported) {
      auto report = certs::DecodeInstallationStatusRequest(reports[0].body);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->Success, c.success) << c.failure;
      if (!c.success) {
        // Only the "path-name" case gets here. The container name is refused, the root certificate
        // is stored all the same, and the report carries the reason.
        EXPECT_EQ(report->InstallationMessage,
                  "ZRK-Zertifikat - Fehler beim Installieren: Das ZRK-Zertifikat konnte nicht gespeichert werden: "
                  "ungültiger Dateiname \"../zrk_certificate.zrkc\"");
      }
    }
    std::vector<std::string> files;
    // directory_iterator throws on a missing folder, so a folder that does not exist counts as
    // empty. Its order is unspecified, hence the sort.
    if (fs::exists(configDir / "zrkcerts")) {
      for (const auto& entry : fs::directory_iterator(configDir / "zrkcerts")) files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.failure;
    // This is where "../zrk_certificate.zrkc" would end up if it were joined to the certificate
    // folder unchecked.
    EXPECT_FALSE(fs::exists(configDir / "zrk_certificate.zrkc")) << c.failure;
  }
}

// What the user reads when the backend refuses or the user cancels, through the step runner:
// the cause by its HTTP status, and a cancellation as the user's, without the fallback line.
TEST_F(CertificateStandInTest, RefusalsAndCancellationsAreToldByTheirCause) {
  const std::string step = "Schritt 1: ZRK-Zertifikat installieren";
  // The text is built up in layers: the runner's heading, the step's Warning, the wrapping in
  // orderAndInstallZRKCertificate and the client's HTTP message. That is why the phrase about the
  // failed order appears more than once. The braces take the HTTP status of the case.
  const std::string failedOrder =
      step + " war nicht erfolgreich (kein kritischer Fehler):\nDie Bestellung des ZRK-Zertifikats ist fehlgeschlagen. "
             "Fehler: Die Bestellung des ZRK-Zertifikats ist fehlgeschlagen: Die Bestellung des ZRK-Zertifikats war nicht "
             "erfolgreich: HTTP {}\nDie Installation wird weiter fortgesetzt. Sie können das ZRK weiterhin im "
             "HTTPS-Modus betreiben. Dafür wird ein selbst signiertes Zertifikat als Fallback genutzt.";
  struct Case {
    std::string label;
    std::string failure;      // the stand-in's answer
    std::string key;          // the subscription key the client sends
    bool cancelInFirstPause;  // the user presses Ctrl+C after the first failed attempt
    // The code of the runner, not of the step. The step returns 901 in all three cases; the runner
    // turns the Warning into 0 and the cancellation into 1.
    int code;
    std::vector<testing::Message> shown;
  };
  for (const Case& c : {
           Case{"401", "", "falscher-schluessel", false, 0,
                {{"warning", fmt::format(fmt::runtime(failedOrder), "401 Unauthorized")}}},
           Case{"503", "status:503", kSubscriptionKey, false, 0,
                {{"warning", fmt::format(fmt::runtime(failedOrder), "503 Service Unavailable")}}},
           Case{"cancelled", "status:503", kSubscriptionKey, true, 1,
                {{"info", step + " vom Benutzer abgebrochen"}}},
       }) {
    SCOPED_TRACE(c.label);
    standIn->setFailure("certificateBackend", c.failure);
    attachClient();
    inst->ZRKCertClient->SetAdditionalHeader("Ocp-Apim-Subscription-Key", c.key);
    base::Context ctx;
    sleeps.clear();
    // Replaces the pause function for this turn and so has to record the pauses itself. It refers
    // to ctx and c of the current turn, which is why each turn installs its own. Cancelling here
    // means that the first order has already failed and that no second pause may follow.
    inst->RetrySleep = [&](std::chrono::milliseconds pause) {
      sleeps.push_back(pause);
      if (c.cancelInFirstPause) ctx.cancel();
    };
    mh->messages.clear();
    steps::Steps runner(false, mh);
    runner.Add([this](const base::Context& runCtx) { return installZRKCertificate(*inst, runCtx); },
               std::string(kInstallCertificateStepName));
    auto [code, error] = runner.Do(ctx, "Installation");
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(sleeps.size(), c.cancelInFirstPause ? 1u : 3u);
    EXPECT_EQ(mh->outcome(), c.shown);
  }
}

TEST_F(CertificateStandInTest, ACertificateIsRenewedWithin120Days) {
  struct Case {
    std::chrono::hours validity;
    std::size_t ordersOnSecondRun;
  };
  // One day on either side of the 120-day margin, so the time that passes between issuing and
  // checking cannot change the result: 121 days are kept, 119 days lead to a new order.
  for (const Case& c : {Case{24h * 121, 0}, Case{24h * 119, 1}}) {
    fs::remove_all(configDir / "zrkcerts");
    startStandIn(c.validity);
    ASSERT_EQ(installZRKCertificate(*inst, base::Context()).code, 0);
    // Drops the order of the first run, so the count below belongs to the second run alone.
    standIn->clearReceived();
    // The second run gets a new client and reader, as after a restart, and must find the first
    // certificate through the files on disk.
    attachClient();
    auto second = installZRKCertificate(*inst, base::Context());
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(received("/zrk/certificate/order").size(), c.ordersOnSecondRun) << c.validity.count();
    // Both cases end with 0; the Warning text is what shows that the existing certificate was
    // kept.
    if (c.ordersOnSecondRun == 0) {
      ASSERT_TRUE(second.error);
      EXPECT_EQ(second.error->text(), "Ein ausreichend gültiges ZRK-Zertifikat wurde gefunden.");
    }
  }
}

}  // namespace
}  // namespace zrk::installer

#endif  // ZRK_HAVE_HTTPLIB
