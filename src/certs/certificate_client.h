#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "certs/certificate_records.h"
#include "certs/vrix_reader.h"
#include "crypto/bytes.h"
#include "global/io_handler.h"

namespace zrk::net {
class HttpClient;
}  // namespace zrk::net

namespace zrk::certs {

// The client of the operator's certificate backend: orders the installation's TLS server
// certificate, checks and stores what it receives and reports the outcome. Requests are bound
// to the caller's context; answers are JSON bodies (the HTTP status is not looked at), read up
// to kMaxAnswerBytes. Header values (the subscription key among them) and the activation key
// never appear in an error text.
class ZRKCertClient {
 public:
  virtual ~ZRKCertClient() = default;

  // The activation key from the vRIX reader. Error: "Der Aktivierungsschlüssel konnte nicht
  // ermittelt werden: <cause>".
  virtual base::Result<std::string> GetActivationKey() = 0;

  // The backend offers no root-certificate description to the installer: always fails with
  // "Die Root-Zertifikatsdaten werden vom vRIX-Backend nicht bereitgestellt".
  virtual base::Result<ZRKRootCertificateData> GetRootCertificateData(const base::Context& ctx) = 0;

  // Writes the received container unchanged to `folder` / "zrk_certificate_name" (bits 0644)
  // and returns that path. Error: "Das ZRK-Zertifikat konnte nicht gespeichert werden:
  // <cause>", also for a name that is not a plain file name (PlainFileIn).
  virtual base::Result<std::filesystem::path> InstallZRKCertificate(const base::Context& ctx,
                                                                    const std::filesystem::path& folder,
                                                                    const ZRKCertificateResponse& response) = 0;

  // POST "/zrk/certificate/order". Errors: "Ein Fehler bei der Verbindung zum vRIX-Backend ist
  // aufgetreten: ...", "Die Anfrage für das ZRK-Zertifikat konnte nicht gesendet werden: ...",
  // "Die Antwort für die ZRK-Zertifikatsanfrage konnte nicht gelesen werden: ...", "Die
  // Bestellung des ZRK-Zertifikats war nicht erfolgreich: <error>", "Die Bestellung des
  // ZRK-Zertifikats war nicht erfolgreich, technischer Code: <code> (<text>)". Success only
  // with the codes 1599 and 1501.
  virtual base::Result<ZRKCertificateResponse> OrderZRKCertificate(const base::Context& ctx,
                                                                   const ZRKCertificateRequest& request) = 0;

  // POST "/zrk/certificate/status", with the texts of the order for the status report
  // ("Die Anfrage für die Rückmeldung des ZRK-Zertifikatsstatus ...", "Die Antwort für die
  // Rückmeldung ...", "Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich...").
  // Success only with the code 1598.
  virtual base::Result<void> ReportZRKCertificateInstallationStatus(const base::Context& ctx,
                                                                    const ZRKCertificateInstallationStatusRequest& request) = 0;

  // Opens a received container; the SHA-1 of its leaf certificate's DER as 40 upper-case
  // hexadecimal digits. Error: "Die Zertifikatsdaten konnten nicht gelesen werden: <cause>".
  virtual base::Result<std::string> VerifyCertificateData(const base::Context& ctx, crypto::ByteView data) = 0;

  // Reads and opens a stored container. Error: "Die vRIX-Datei konnte nicht gelesen werden:
  // <cause>".
  virtual base::Result<void> VerifyInstalledCertificate(const base::Context& ctx, const std::filesystem::path& path) = 0;

  // Adds a header sent with every request (its name in canonical form).
  virtual void SetAdditionalHeader(std::string name, std::string value) = 0;
};

namespace zrkcert {
using Client = ZRKCertClient;
}  // namespace zrkcert

// The largest answer body read from the backend; a larger one is an unreadable answer.
inline constexpr std::size_t kMaxAnswerBytes = 4u << 20;
// The total time of one request to the backend.
inline constexpr std::chrono::seconds kBackendRequestTimeout{45};

// `folder` joined with `name` when `name` is a plain file name: not empty, not "." or "..",
// without "/", "\\", ":" (drive letters and alternate streams) or NUL. Otherwise
// Kind::InvalidInput "ungültiger Dateiname \"<name>\"".
base::Result<std::filesystem::path> PlainFileIn(const std::filesystem::path& folder, std::string_view name);

// "Content-Type" → "Content-Type", "ocp-apim-subscription-key" → "Ocp-Apim-Subscription-Key".
std::string CanonicalHeaderName(std::string_view name);

class ZRKCertificateClient final : public ZRKCertClient {
 public:
  // `baseURL` without a trailing "/"; `client` sends the requests (each with the 45-second
  // time-out); `vrixReader` opens containers and gives the activation key.
  ZRKCertificateClient(std::string baseURL, std::shared_ptr<net::HttpClient> client,
                       std::shared_ptr<vrix::Reader> vrixReader, global::IOHandler ioHandler);

  base::Result<std::string> GetActivationKey() override;
  base::Result<ZRKRootCertificateData> GetRootCertificateData(const base::Context& ctx) override;
  base::Result<std::filesystem::path> InstallZRKCertificate(const base::Context& ctx, const std::filesystem::path& folder,
                                                            const ZRKCertificateResponse& response) override;
  base::Result<ZRKCertificateResponse> OrderZRKCertificate(const base::Context& ctx,
                                                           const ZRKCertificateRequest& request) override;
  base::Result<void> ReportZRKCertificateInstallationStatus(const base::Context& ctx,
                                                            const ZRKCertificateInstallationStatusRequest& request) override;
  base::Result<std::string> VerifyCertificateData(const base::Context& ctx, crypto::ByteView data) override;
  base::Result<void> VerifyInstalledCertificate(const base::Context& ctx, const std::filesystem::path& path) override;
  void SetAdditionalHeader(std::string name, std::string value) override;

 private:
  // The texts of one kind of request.
  struct Texts;
  // Sends `body` to `path`; the answer's status and body, or the error wrapped with the texts.
  struct Answer;
  base::Result<Answer> post(const base::Context& ctx, std::string_view path, std::string body, const Texts& texts);

  std::string baseURL_;
  std::shared_ptr<net::HttpClient> client_;
  std::shared_ptr<vrix::Reader> vrixReader_;
  global::IOHandler ioHandler_;
  std::mutex headersMutex_;
  std::map<std::string, std::string> additionalHeaders_;
};

}  // namespace zrk::certs
