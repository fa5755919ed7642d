// The ordering client against the local stand-in of the certificate backend (real HTTPS with
// the stand-in's CA, real sealed containers), the received leaf checked with the openssl
// command.

#include "certs/certificate_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/test_pki.h"
#include "crypto/x509.h"
#include "net/http.h"

#ifdef ZRK_HAVE_HTTPLIB
#include "standin.h"
#include "standin_run.h"
#endif

namespace zrk::certs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zrk::certs::testing::TempDir;

// Pins the exact JSON texts of the encoders. Keys come out in alphabetical order whatever order
// the code adds them in, because nlohmann::json keeps object members sorted: additional_hostnames
// stands before additional_ips although it is put in later.
TEST(CertificateRecords, EmptyOptionalTextsAreLeftOut) {
  EXPECT_EQ(EncodeJSON(ZRKCertificateRequest{.ActivationKey = "k", .InstanceID = "i", .IsTest = true}),
            R"({"activation_key":"k","instance_id":"i","is_test":true})");
  // IsTest stays at its default here and is still written as false; leaving out applies to empty
  // optional texts, not to default values.
  EXPECT_EQ(EncodeJSON(ZRKCertificateRequest{.ActivationKey = "k", .InstanceID = "i", .AdditionalIPs = "10.0.0.1",
                                             .AdditionalHostnames = "praxis"}),
            R"({"activation_key":"k","additional_hostnames":"praxis","additional_ips":"10.0.0.1","instance_id":"i","is_test":false})");
  EXPECT_EQ(EncodeJSON(ZRKCertificateInstallationStatusRequest{.Success = true, .ZRKCertificateFingerprint = "AB", .InstanceID = "i"}),
            R"({"instance_id":"i","success":true,"zrk_certificate_fingerprint":"AB"})");
  EXPECT_EQ(EncodeJSON(ZRKCertificateInstallationStatusResponse{.TechnicalCode = 1598}), R"({"technical_code":1598})");
  // The four texts of the root record are written even when empty, while its two byte fields
  // disappear.
  EXPECT_EQ(EncodeJSON(ZRKRootCertificateData{.Name = "root"}),
            R"({"fingerprint_sha1":"","fingerprint_sha256":"","gueltig_bis":"","name":"root"})");
}

// Takes the decoder through one body it must accept and then through bodies it must refuse. The
// messages are compared word for word because the client passes them on behind its own text, as
// the non-json case of OrderFailuresOfTheBackend shows.
TEST(CertificateRecords, ResponseBytesAreBase64AndTypesAreChecked) {
  // "AAEC" is the base64 text of the bytes 0, 1, 2. The null root_certificate leaves its field
  // empty, and the unknown key "extra" is passed over.
  auto response = DecodeCertificateResponse(
      R"({"error":"","technical_code":1599,"zrk_certificate":"AAEC","zrk_certificate_name":"a.zrkc","root_certificate":null,"extra":1})");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->ZRKCertificate, (crypto::Bytes{0, 1, 2}));
  EXPECT_EQ(response->TechnicalCode, 1599);
  EXPECT_TRUE(response->RootCertificate.empty());

  struct Case {
    const char* body;
    const char* error;
  };
  for (const Case& c : {
           // The numbers probe the edges of the integer check: 1e3 is parsed as floating point
           // although its value is whole, 18446744073709551615 is the largest uint64 and would
           // turn into -1 if read as signed, and 2147483648 is one above INT32_MAX.
           Case{"<html>", "die Antwort ist kein gültiges JSON"},
           Case{"[1]", "die Antwort ist kein JSON-Objekt"},
           Case{R"({"technical_code":"1599"})", "\"technical_code\" ist kein Wert vom Typ ganze Zahl"},
           Case{R"({"technical_code":1e3})", "\"technical_code\" ist kein Wert vom Typ ganze Zahl"},
           Case{R"({"technical_code":18446744073709551615})", "\"technical_code\" ist kein Wert vom Typ ganze Zahl"},
           Case{R"({"technical_code":2147483648})", "\"technical_code\" ist kein Wert vom Typ ganze Zahl"},
           Case{R"({"error":false})", "\"error\" ist kein Wert vom Typ Text"},
       }) {
    auto decoded = DecodeCertificateResponse(c.body);
    ASSERT_FALSE(decoded) << c.body;
    EXPECT_EQ(decoded.error().text(), c.error) << c.body;
  }
  // Only this part of the message is pinned, since the reason behind the colon comes from
  // base64Decode.
  EXPECT_THAT(DecodeCertificateResponse(R"({"zrk_certificate":"%%"})").error().text(),
              HasSubstr("\"zrk_certificate\" ist kein Base64-Text"));
}

// 1502 lies between known codes but has no text of its own, so it takes the default branch, which
// repeats the number.
TEST(CertificateRecords, TechnicalCodeTexts) {
  EXPECT_EQ(TechnicalCodeText(1504), "ZRK Certificate Order Request failed verification");
  EXPECT_EQ(TechnicalCodeText(1502), "Unknown ZRK technical code: 1502");
}

// A letter at the start or after a hyphen becomes upper case and the others lower case, so
// different spellings of one header meet in a single name.
TEST(CertificateClient, HeaderNamesAreCanonical) {
  EXPECT_EQ(CanonicalHeaderName("ocp-apim-subscription-key"), "Ocp-Apim-Subscription-Key");
  EXPECT_EQ(CanonicalHeaderName("CONTENT-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderName("x"), "X");
}

// The file name arrives in the backend's answer and is joined to a local folder, so PlainFileIn
// must refuse whatever could lead out of that folder.
TEST(CertificateClient, ReceivedNamesMustBePlainFileNames) {
  struct Case {
    const char* name;
    bool plain;
  };
  // Dots are refused only as the whole names "." and "..", so "..zrkc" passes. Backslash and colon
  // are refused too, although Linux takes them as ordinary characters. The absolute name matters
  // because fs::path drops the left side when the right one is absolute: "/certs" / "/etc/passwd"
  // would give "/etc/passwd".
  for (const Case& c : {Case{"zrk.zrkc", true}, Case{"..zrkc", true}, Case{"", false}, Case{".", false},
                        Case{"..", false}, Case{"../zrk.zrkc", false}, Case{"sub/zrk.zrkc", false},
                        Case{"sub\\zrk.zrkc", false}, Case{"C:zrk.zrkc", false}, Case{"/etc/passwd", false}}) {
    auto path = PlainFileIn("/certs", c.name);
    EXPECT_EQ(path.has_value(), c.plain) << c.name;
    if (path) {
      EXPECT_EQ(*path, fs::path("/certs") / c.name);
    } else {
      // The refused name is quoted in the message; for the empty name this leaves just the two
      // quotation marks.
      EXPECT_EQ(path.error().text(), fmt::format("ungültiger Dateiname \"{}\"", c.name));
    }
  }
}

#ifdef ZRK_HAVE_HTTPLIB

constexpr const char* kSubscriptionKey = "test-subscription-key-0123456789";

// A running stand-in, an installation on a temporary configuration folder and a client that
// trusts the stand-in's CA.
class CertificateClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.stateDir = state_.path();
    options.dataCentreKeys = testing::devKeys();
    options.subscriptionKey = kSubscriptionKey;
    // Must stay well above the 200 ms timeout of ASlowBackendEndsWithTheContext, or the answer
    // could arrive before the deadline.
    options.slowAnswer = std::chrono::seconds(1);
    auto created = standin::StandIn::Create(std::move(options));
    ASSERT_TRUE(created) << created.error().text();
    standIn_ = std::move(*created);
    standin::registerAllRoles(*standIn_);
    ASSERT_TRUE(standIn_->start());
    auto transport = net::NewTransport({.caPem = standIn_->caPem()});
    ASSERT_TRUE(transport);
    auto keys = testing::settingsKeys();
    // The reader asks for its configuration folder through a callback, which here leads to the
    // temporary folder. The callback captures the fixture, so the reader must not be used after
    // the fixture is gone.
    vrix_ = vrix::NewReader(nullptr, keys.signaturePublicKey, keys.encryptionPublicKey, testing::testIdentifier(),
                            {.configDir = [this] { return config_.path(); }});
    client_ = std::make_shared<ZRKCertificateClient>(standIn_->url("certificateBackend"), *transport, vrix_,
                                                     global::DefaultIOHandler());
    // Set in lower case on purpose: the order test looks the header up under its canonical name.
    client_->SetAdditionalHeader("ocp-apim-subscription-key", kSubscriptionKey);
  }

  // Builds a fresh order with an activation key from the client. ASSERT cannot be used in a
  // function that returns a value, so a failure is recorded by EXPECT and the order goes on with
  // an empty key.
  ZRKCertificateRequest request() {
    auto key = client_->GetActivationKey();
    EXPECT_TRUE(key) << key.error().text();
    return {.ActivationKey = key.value_or(""), .InstanceID = "ZRK-INSTANZ-4711", .IsTest = true};
  }

  // The body of the newest request the backend role received. Without a request it is empty, which
  // the decoders refuse as invalid JSON, so the calling test fails cleanly.
  std::string lastBody() {
    auto received = standIn_->received("certificateBackend");
    return received.empty() ? std::string() : received.back().body;
  }

  TempDir state_;
  TempDir config_;
  std::unique_ptr<standin::StandIn> standIn_;
  std::shared_ptr<vrix::Reader> vrix_;
  std::shared_ptr<ZRKCertificateClient> client_;
};

// The SHA-1 fingerprint openssl prints for a DER certificate, without colons.
std::string opensslFingerprint(const fs::path& der) {
  // Asking the openssl command gives a value computed apart from the client's own code, so a
  // shared mistake cannot hide.
  auto result = zrk::testing::runCommand("openssl x509 -inform der -noout -fingerprint -sha1 -in " +
                                         zrk::testing::shellQuote(der.string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The command prints a label, '=' and the pairs, so "...=AB:CD" plus a newline ends as "ABCD".
  // If '=' is missing, npos + 1 wraps to 0 and the whole output is kept, which then fails the
  // comparison.
  std::string text = result.output.substr(result.output.find('=') + 1);
  std::erase(text, ':');
  std::erase(text, '\n');
  return text;
}

// Follows one order through its whole life: sent to the backend, checked as received there, the
// container verified in memory, stored, and verified again from the file.
TEST_F(CertificateClientTest, OrdersAContainerForThisInstallationAndVerifiesIt) {
  ZRKCertificateRequest order = request();
  order.AdditionalIPs = "192.168.1.20";
  order.AdditionalHostnames = "praxis-server,empfang";
  auto response = client_->OrderZRKCertificate(base::Context(), order);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->TechnicalCode, kCodeCreated);

  auto received = standIn_->received("certificateBackend");
  // Exactly one request also shows that fetching the activation key in request() does not call
  // this backend role.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/zrk/certificate/order");
  auto sent = DecodeCertificateRequest(received[0].body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->InstanceID, "ZRK-INSTANZ-4711");
  EXPECT_TRUE(sent->IsTest);
  EXPECT_EQ(sent->AdditionalHostnames, "praxis-server,empfang");
  // Names are compared exactly, so the key header set in lower case by SetUp is found only under
  // its canonical spelling. The placeholder makes a missing header readable in the failure output.
  auto header = [&](const std::string& name) {
    for (const auto& [key, value] : received[0].headers) {
      if (key == name) return value;
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Ocp-Apim-Subscription-Key"), kSubscriptionKey);

  auto fingerprint = client_->VerifyCertificateData(base::Context(), response->ZRKCertificate);
  ASSERT_TRUE(fingerprint) << fingerprint.error().text();
  // Opens the same container directly through the reader, to look at the leaf behind the
  // fingerprint the client returned.
  auto leaf = vrix_->ReadVRIX(response->ZRKCertificate, "leaf");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->Leaf.subject, "CN=ZRK-INSTANZ-4711");
  // The comma-separated host names become single entries after "localhost", which was not ordered.
  // ElementsAre is exact, so the ordered IP address must not turn up among the DNS names.
  EXPECT_THAT(leaf->Leaf.dnsNames, ::testing::ElementsAre("localhost", "praxis-server", "empfang"));
  testing::writeBytes(state_.path() / "leaf.der", leaf->Leaf.der);
  EXPECT_EQ(*fingerprint, opensslFingerprint(state_.path() / "leaf.der"));

  auto stored = client_->InstallZRKCertificate(base::Context(), config_.path(), *response);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(*stored, config_.path() / "zrk_certificate.zrkc");
  // 0644 is octal: the owner may read and write, group and others may only read.
  EXPECT_EQ(fs::status(*stored).permissions(), fs::perms(0644));
  EXPECT_TRUE(client_->VerifyInstalledCertificate(base::Context(), *stored));
}

TEST_F(CertificateClientTest, OrderFailuresOfTheBackend) {
  struct Case {
    const char* failure;
    const char* error;  // empty: success
  };
  for (const Case& c : {
           // 1501 counts as success, since the certificate already exists and is delivered again.
           // 1598 is refused although its text speaks of success, because it belongs to the status
           // report and not to an order. The size limit of 4194304 bytes is 4 * 1024 * 1024.
           Case{"code:1501", ""},
           Case{"code:1500", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1500 (ZRK Request has validation errors)"},
           Case{"code:1503", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1503 (ZRK Certificate Request not found)"},
           Case{"code:1504", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1504 (ZRK Certificate Order Request failed verification)"},
           Case{"code:1505", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1505 (ZRK Certificate creation failed)"},
           Case{"code:1598", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: 1598 (ZRK Certificate installation report successful)"},
           Case{"error", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich: Interner Fehler im Zertifikatsdienst"},
           Case{"non-json", "Die Antwort für die ZRK-Zertifikatsanfrage konnte nicht gelesen werden: die Antwort ist kein gültiges JSON"},
           Case{"oversized", "Die Antwort für die ZRK-Zertifikatsanfrage konnte nicht gelesen werden: die Antwort ist größer als 4194304 Bytes"},
           // A refusal without an answer of the backend in its body is told by its status.
           Case{"status:503", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich: HTTP 503 Service Unavailable"},
           Case{"status:502", "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich: HTTP 502 Bad Gateway"},
       }) {
    // Set anew in each round, so a case does not depend on the one before it.
    standIn_->setFailure("certificateBackend", c.failure);
    auto response = client_->OrderZRKCertificate(base::Context(), request());
    if (c.error[0] == '\0') {
      ASSERT_TRUE(response) << c.failure << ": " << response.error().text();
      EXPECT_EQ(response->TechnicalCode, kCodeAlreadyExists);
      // An already existing certificate must come with a usable container, not just with the code.
      EXPECT_TRUE(client_->VerifyCertificateData(base::Context(), response->ZRKCertificate)) << c.failure;
    } else {
      ASSERT_FALSE(response) << c.failure;
      EXPECT_EQ(response.error().text(), c.error) << c.failure;
    }
  }
}

TEST_F(CertificateClientTest, AWrongSubscriptionKeyIsRefusedAndNeverShown) {
  // Spelled differently from the name in SetUp: the new value has to replace the old one for the
  // refusal to happen. Comparing the complete message then shows that neither key appears in it.
  client_->SetAdditionalHeader("Ocp-Apim-Subscription-Key", "wrong-key-0000");
  auto response = client_->OrderZRKCertificate(base::Context(), request());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text(), "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich: HTTP 401 Unauthorized");
}

TEST_F(CertificateClientTest, ASlowBackendEndsWithTheContext) {
  standIn_->setFailure("certificateBackend", "slow");
  auto ctx = base::Context().withTimeout(std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  auto response = client_->OrderZRKCertificate(ctx, request());
  ASSERT_FALSE(response);
  // The kind must survive the client's own wording, so that callers can tell a timeout from other
  // failures without reading the text.
  EXPECT_TRUE(base::is(response.error(), base::Kind::DeadlineExceeded)) << response.error().text();
  EXPECT_THAT(response.error().text(), HasSubstr("Die Anfrage für das ZRK-Zertifikat konnte nicht gesendet werden: "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Reporting a failed installation is itself a successful call; only the backend's answer decides
// about the result.
TEST_F(CertificateClientTest, StatusReports) {
  ZRKCertificateInstallationStatusRequest report{.Success = false, .ZRKCertificateFingerprint = "AB", .InstanceID = "i",
                                                 .InstallationMessage = "kaputt"};
  ASSERT_TRUE(client_->ReportZRKCertificateInstallationStatus(base::Context(), report));
  auto sent = DecodeInstallationStatusRequest(lastBody());
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->Success);
  EXPECT_EQ(sent->InstallationMessage, "kaputt");

  struct Case {
    const char* failure;
    const char* error;
  };
  for (const Case& c : {
           // The mirror image of the order: 1599 is success there and a failure here.
           Case{"code:1599", "Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich, technischer Code: 1599 (ZRK Certificate created)"},
           Case{"error", "Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich: Interner Fehler im Zertifikatsdienst"},
           Case{"non-json", "Die Antwort für die Rückmeldung des ZRK-Zertifikatsstatus konnte nicht gelesen werden: die Antwort ist kein gültiges JSON"},
           Case{"status:503", "Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich: HTTP 503 Service Unavailable"},
       }) {
    standIn_->setValue("certificateBackend", "statusFailure", c.failure);
    auto reported = client_->ReportZRKCertificateInstallationStatus(base::Context(), report);
    ASSERT_FALSE(reported) << c.failure;
    EXPECT_EQ(reported.error().text(), c.error);
  }
}

// Gives the client bad input at each entry point: a container of three bytes, a file that does not
// exist, and a file name pointing outside the folder.
TEST_F(CertificateClientTest, BrokenContainersAndFilesAreRefused) {
  crypto::Bytes garbage = {1, 2, 3};
  auto fingerprint = client_->VerifyCertificateData(base::Context(), garbage);
  ASSERT_FALSE(fingerprint);
  EXPECT_THAT(fingerprint.error().text(), ::testing::StartsWith("Die Zertifikatsdaten konnten nicht gelesen werden: "));
  auto missing = client_->VerifyInstalledCertificate(base::Context(), config_.path() / "fehlt.zrkc");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), ::testing::StartsWith("Die vRIX-Datei konnte nicht gelesen werden: "));
  // Both the container and the name are bad, and the message must be about the name.
  auto stored = client_->InstallZRKCertificate(base::Context(), config_.path(),
                                               {.ZRKCertificate = garbage, .ZRKCertificateName = "../x.zrkc"});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(), "Das ZRK-Zertifikat konnte nicht gespeichert werden: ungültiger Dateiname \"../x.zrkc\"");
  // Joined without a check, "../x.zrkc" would land in the parent of the configuration folder, so
  // that is where the test looks.
  EXPECT_FALSE(fs::exists(config_.path().parent_path() / "x.zrkc"));
  EXPECT_EQ(client_->GetRootCertificateData(base::Context()).error().text(),
            "Die Root-Zertifikatsdaten werden vom vRIX-Backend nicht bereitgestellt");
}

#endif  // ZRK_HAVE_HTTPLIB

}  // namespace
}  // namespace zrk::certs
