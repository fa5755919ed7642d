// The step "ZRK-Zertifikat installieren" over a scripted certificate client and reader; the
// real client against the stand-in is tested in certs and end to end.

#include "installer/certificate_step.h"

#include <deque>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/certificate_client.h"
#include "certs/zrkcert_reader.h"
#include "installer/install_mode.h"
#include "installer/test_installation.h"
#include "global/utf8_path.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Answers from scripts and records what the step asked for; stores files like the real client.
class ScriptedCertClient : public certs::ZRKCertClient {
 public:
  std::deque<base::Result<certs::ZRKCertificateResponse>> orders;  // the last one repeats
  // What VerifyCertificateData answers whatever bytes it gets. An error here plays an unreadable
  // container.
  base::Result<std::string> fingerprint = std::string("0A1B");
  // Success by default; an error plays a backend that refuses the status report.
  base::Result<void> reportAnswer;
  // Filled before the answer is chosen, so failed orders count as well and the size equals the
  // number of attempts that reached the client.
  std::vector<certs::ZRKCertificateRequest> ordered;
  std::vector<certs::ZRKCertificateInstallationStatusRequest> reports;

  base::Result<std::string> GetActivationKey() override { return std::string("AKTIVIERUNG"); }
  base::Result<certs::ZRKRootCertificateData> GetRootCertificateData(const base::Context&) override {
    return base::failf("nicht bereitgestellt");
  }
  base::Result<fs::path> InstallZRKCertificate(const base::Context&, const fs::path& folder,
                                               const certs::ZRKCertificateResponse& response) override {
    // Goes through the real PlainFileIn, so names with a separator are refused by the production
    // rule and with its message, not by a copy of it.
    auto path = certs::PlainFileIn(folder, response.ZRKCertificateName);
    if (!path) return base::fail(base::wrap("Das ZRK-Zertifikat konnte nicht gespeichert werden", path.error()));
    zrk::testing::writeFile(*path, std::string(response.ZRKCertificate.begin(), response.ZRKCertificate.end()));
    return *path;
  }
  base::Result<certs::ZRKCertificateResponse> OrderZRKCertificate(const base::Context&,
                                                                  const certs::ZRKCertificateRequest& request) override {
    ordered.push_back(request);
    // The answer is copied before the pop. A test that lets the step order has to fill the deque
    // first, since front() on an empty one is undefined. Because the last entry stays, a single
    // scripted error serves all three attempts.
    auto answer = orders.front();
    if (orders.size() > 1) orders.pop_front();
    return answer;
  }
  base::Result<void> ReportZRKCertificateInstallationStatus(const base::Context&,
                                                            const certs::ZRKCertificateInstallationStatusRequest& r) override {
    reports.push_back(r);
    return reportAnswer;
  }
  base::Result<std::string> VerifyCertificateData(const base::Context&, crypto::ByteView) override { return fingerprint; }
  base::Result<void> VerifyInstalledCertificate(const base::Context&, const fs::path&) override { return {}; }
  void SetAdditionalHeader(std::string, std::string) override {}
};

class FixedReader : public certs::ZRKCertReader {
 public:
  // Empty by default, which makes the step order; tests set it to offer an existing certificate.
  std::optional<certs::TLSCertificate> newest;
  std::optional<certs::TLSCertificate> GetNewest() override { return newest; }
};

// The step asks only for InstanceID; the other answers are fixed fillers that satisfy the
// interface. The folder argument is ignored throughout.
class FixedIdentifier : public identity::Identifier {
 public:
  base::Result<std::vector<std::uint8_t>> CryptoID(const fs::path&) override { return std::vector<std::uint8_t>{}; }
  base::Result<std::string> InstanceID(const fs::path&) override { return id; }
  base::Result<bool> IsSeedValid(const fs::path&) override { return true; }
  base::Result<std::chrono::system_clock::time_point> SeedCreated(const fs::path&) override { return {}; }
  base::Result<std::chrono::system_clock::time_point> SeedLastMod(const fs::path&) override { return {}; }
  // Tests replace it with an error to play an instance without a usable identifier.
  base::Result<std::string> id = std::string("INSTANZ-1");
};

// A successful answer with three bytes in place of a real container. That is enough because the
// scripted client never opens it. An empty rootName leads to kDefaultRootCertificateName in the
// step.
certs::ZRKCertificateResponse issued(std::string name = "zrk.zrkc", std::string rootName = "root.pem") {
  return {.TechnicalCode = certs::kCodeCreated, .ZRKCertificate = {'Z', 'R', 'K'}, .ZRKCertificateName = std::move(name),
          .RootCertificate = {'R', 'O', 'O', 'T'}, .RootCertificateName = std::move(rootName)};
}

class CertificateStepTest : public testing::InstallationTest {
 protected:
  // The default initialisers of client, reader and identifier have run before this body, so inst
  // receives the very objects that the tests script and inspect later.
  CertificateStepTest() {
    inst->ZRKCertClient = client;
    inst->ZRKCertReader = reader;
    inst->Identifier = identifier;
    // Set to recognisable values so that OrdersStoresAndReports can see them arrive unchanged in
    // the order request.
    inst->IsTestVersion = true;
    inst->Args.AdditionalIPs = "10.1.2.3";
  }
  fs::path certFolder() const { return configDir / "zrkcerts"; }
  std::shared_ptr<ScriptedCertClient> client = std::make_shared<ScriptedCertClient>();
  std::shared_ptr<FixedReader> reader = std::make_shared<FixedReader>();
  std::shared_ptr<FixedIdentifier> identifier = std::make_shared<FixedIdentifier>();
};

// The plain success path: one order with the values from inst, both files stored, one report with
// the fingerprint from the verification, and no pause, since pauses follow failed attempts only.
TEST_F(CertificateStepTest, OrdersStoresAndReports) {
  client->orders = {issued()};
  auto outcome = installZRKCertificate(*inst, base::Context());
  EXPECT_EQ(outcome.code, 0);
  EXPECT_FALSE(outcome.error.has_value()) << outcome.error->text();
  ASSERT_EQ(client->ordered.size(), 1u);
  EXPECT_EQ(client->ordered[0].ActivationKey, "AKTIVIERUNG");
  EXPECT_EQ(client->ordered[0].InstanceID, "INSTANZ-1");
  EXPECT_TRUE(client->ordered[0].IsTest);
  EXPECT_EQ(client->ordered[0].AdditionalIPs, "10.1.2.3");
  EXPECT_EQ(zrk::testing::readFile(certFolder() / "zrk.zrkc"), "ZRK");
  EXPECT_EQ(zrk::testing::readFile(certFolder() / "root.pem"), "ROOT");
  if (fs::path::preferred_separator == '/') {  // Windows keeps no permission bits
    EXPECT_EQ(fs::status(certFolder() / "root.pem").permissions(), fs::perms(0644));
    // The folder is open to its owner only, which is stricter than the 0644 of the root
    // certificate inside it.
    EXPECT_EQ(fs::status(certFolder()).permissions(), fs::perms(0700));
  }
  ASSERT_EQ(client->reports.size(), 1u);
  EXPECT_TRUE(client->reports[0].Success);
  EXPECT_EQ(client->reports[0].ZRKCertificateFingerprint, "0A1B");
  EXPECT_EQ(client->reports[0].InstallationMessage, "");
  EXPECT_TRUE(sleeps.empty());
}

// A storing failure must reach the backend as Success false with its text while the step itself
// ends with 0. Either file can fail without keeping the other from being stored.
TEST_F(CertificateStepTest, StoringFailuresAreReportedNotFatal) {
  struct Case {
    const char* name;
    certs::ZRKCertificateResponse response;
    std::string message;
    std::vector<std::string> files;
  };
  for (const Case& c : {
           Case{"empty root name", issued("zrk.zrkc", ""), "", {"zrk.zrkc", "zrk_root_cert.pem"}},
           Case{"container name with a separator", issued("../zrk.zrkc"),
                "ZRK-Zertifikat - Fehler beim Installieren: Das ZRK-Zertifikat konnte nicht gespeichert werden: "
                "ungültiger Dateiname \"../zrk.zrkc\"",
                {"root.pem"}},
           Case{"root name with a separator", issued("zrk.zrkc", "..\\root.pem"),
                "\nRoot-Zertifikat - Fehler beim Speichern: ungültiger Dateiname \"..\\root.pem\"", {"zrk.zrkc"}},
       }) {
    // Starts each case with an empty folder; otherwise files of the previous case would show up in
    // the comparison.
    fs::remove_all(certFolder());
    client->orders = {c.response};
    client->reports.clear();
    auto outcome = installZRKCertificate(*inst, base::Context());
    EXPECT_EQ(outcome.code, 0) << c.name;
    ASSERT_EQ(client->reports.size(), 1u) << c.name;
    EXPECT_EQ(client->reports[0].Success, c.message.empty()) << c.name;
    EXPECT_EQ(client->reports[0].InstallationMessage, c.message) << c.name;
    std::vector<std::string> files;
    // Needs no check for existence, unlike a run whose order fails: every case here stores at
    // least one file.
    for (const auto& entry : fs::directory_iterator(certFolder())) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files) << c.name;
    // The place "../zrk.zrkc" would point to, seen from the certificate folder.
    EXPECT_FALSE(fs::exists(configDir / "zrk.zrkc")) << c.name;
  }
}

// The report's error is the result of an attempt, so a refusal counts like a failed order: the
// step orders and reports three times before it gives up with 901.
TEST_F(CertificateStepTest, ARefusedReportFailsTheAttempt) {
  client->orders = {issued()};
  client->reportAnswer = base::fail(base::Error("Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich: nein"));
  auto outcome = installZRKCertificate(*inst, base::Context());
  EXPECT_EQ(outcome.code, kExitCertificate);
  EXPECT_EQ(client->reports.size(), 3u);
}

// The error is scripted once and repeats. The expected text names the failed order twice, once
// from the step's Warning and once from the wrapping inside the attempt.
TEST_F(CertificateStepTest, AFailingOrderIsTriedThreeTimesAndEndsWithTheWarning) {
  client->orders = {base::fail(base::Error(
      "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1504 (ZRK Certificate Order Request failed verification)"))};
  auto outcome = installZRKCertificate(*inst, base::Context());
  EXPECT_EQ(outcome.code, kExitCertificate);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(base::isWarning(*outcome.error));
  EXPECT_EQ(outcome.error->text(),
            "Die Bestellung des ZRK-Zertifikats ist fehlgeschlagen. Fehler: Die Bestellung des ZRK-Zertifikats ist "
            "fehlgeschlagen: Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1504 (ZRK "
            "Certificate Order Request failed verification)\nDie Installation wird weiter fortgesetzt. Sie können das ZRK "
            "weiterhin im HTTPS-Modus betreiben. Dafür wird ein selbst signiertes Zertifikat als Fallback genutzt.");
  EXPECT_EQ(client->ordered.size(), 3u);
  // Three pauses for three attempts, because a pause also follows the last failure.
  EXPECT_THAT(sleeps, ElementsAre(5s, 5s, 5s));
  // Nothing is reported, since an attempt ends at the failed order, before there is a fingerprint
  // to send.
  EXPECT_TRUE(client->reports.empty());
}

// Verification comes before storing, so a container that cannot be opened must leave no file
// behind, in any of the three attempts.
TEST_F(CertificateStepTest, AnUnreadableContainerIsNotStored) {
  client->orders = {issued()};
  client->fingerprint = base::fail(base::Error("Die Zertifikatsdaten konnten nicht gelesen werden: kaputt"));
  auto outcome = installZRKCertificate(*inst, base::Context());
  EXPECT_EQ(outcome.code, kExitCertificate);
  // The line break at the end of the expected part is the one between the cause and the fallback
  // notice that the step adds.
  EXPECT_THAT(outcome.error->text(), ::testing::HasSubstr(
      "Fehler: Die erhaltenen Zertifikatsdaten sind ungültig: Die Zertifikatsdaten konnten nicht gelesen werden: kaputt\n"));
  EXPECT_FALSE(fs::exists(certFolder() / "zrk.zrkc"));
}

TEST_F(CertificateStepTest, ACertificateValidLongEnoughIsKept) {
  struct Case {
    std::chrono::hours left;
    bool orders;
  };
  // One day above and one day below the 120-day margin. The few moments between setting notAfter
  // and the step's own look at the clock make no difference at that distance.
  for (const Case& c : {Case{24h * 121, false}, Case{24h * 119, true}}) {
    certs::TLSCertificate found;
    found.Leaf.notAfter = std::chrono::system_clock::now() + c.left;
    reader->newest = found;
    // Filled in both cases, so it is the reader's certificate and not a missing script that
    // decides whether an order goes out.
    client->orders = {issued()};
    client->ordered.clear();
    auto outcome = installZRKCertificate(*inst, base::Context());
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(client->ordered.size(), c.orders ? 1u : 0u) << c.left.count();
    // A kept certificate is told as a Warning with code 0, which sets it apart from a fresh order
    // that ends without any error.
    if (!c.orders) {
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_TRUE(base::isWarning(*outcome.error));
      EXPECT_EQ(outcome.error->text(), "Ein ausreichend gültiges ZRK-Zertifikat wurde gefunden.");
    }
  }
}

// The code is the same 901 as for a failed order, but the error is no Warning: without an
// identifier the step cannot even start an order.
TEST_F(CertificateStepTest, MissingIdentityEndsWith901) {
  identifier->id = base::fail(base::Error("kein Seed"));
  auto outcome = installZRKCertificate(*inst, base::Context());
  EXPECT_EQ(outcome.code, kExitCertificate);
  EXPECT_EQ(outcome.error->text(), "Die Instanz-ID konnte nicht ermittelt werden: kein Seed");
  EXPECT_FALSE(base::isWarning(*outcome.error));
}

TEST_F(CertificateStepTest, ExtractPathHoldsTheCertificateFolder) {
  client->orders = {issued()};
  // Passed as UTF-8 text, which is the form the step turns back into a path with pathOfUtf8.
  inst->Args.ExtractPath = global::utf8Of(dir.path() / "auszug");
  EXPECT_EQ(installZRKCertificate(*inst, base::Context()).code, 0);
  EXPECT_TRUE(fs::exists(dir.path() / "auszug" / "zrkcerts" / "zrk.zrkc"));
}

// The context is cancelled before the step begins, so the check at the start of an attempt or the
// retry itself has to stop it. The code is the step's own 901; only the runner turns a
// cancellation into another code.
TEST_F(CertificateStepTest, ACancelledRunOrdersNothing) {
  client->orders = {issued()};
  base::Context ctx;
  ctx.cancel();
  auto outcome = installZRKCertificate(*inst, ctx);
  EXPECT_EQ(outcome.code, kExitCertificate);
  EXPECT_TRUE(client->ordered.empty());
}

TEST_F(CertificateStepTest, TheStepJoinsTheInstallListOnlyWithCert) {
  for (bool cert : {false, true}) {
    // Each turn needs a new list because SetupInstallSteps adds to the existing one; the names of
    // the first turn would otherwise still be there in the second.
    inst->steps = std::make_unique<steps::Steps>(true, mh);
    inst->Args.Cert = cert;
    SetupInstallSteps(*inst);
    auto names = inst->steps->names();
    auto at = std::find(names.begin(), names.end(), kInstallCertificateStepName);
    EXPECT_EQ(at != names.end(), cert);
    if (cert) {
      // The order matters as well: the certificate step has to come directly before the
      // installation of the service.
      EXPECT_EQ(*(at + 1), kInstallServiceStepName);
    }
  }
}

}  // namespace
}  // namespace zrk::installer
