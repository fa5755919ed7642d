#include "certs/certificate_client.h"

#include <cctype>

#include <fmt/format.h>

#include "crypto/codec.h"
#include "crypto/hash.h"
#include "global/utf8_path.h"
#include "net/http.h"

namespace zrk::certs {
namespace {

// Collects an answer body up to a limit; beyond it the transfer is broken off.
class LimitedWriter final : public base::Writer {
 public:
  explicit LimitedWriter(std::size_t limit) : limit_(limit) {}
  base::Result<void> write(std::span<const std::uint8_t> data) override {
    if (body.size() + data.size() > limit_) {
      overflowed = true;
      return base::fail(base::Error(fmt::format("die Antwort ist größer als {} Bytes", limit_), {base::Kind::InvalidInput}));
    }
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
  std::string body;
  bool overflowed = false;

 private:
  std::size_t limit_;
};

std::string fingerprintOf(crypto::ByteView der) {
  auto digest = crypto::hash(crypto::HashAlgorithm::Sha1, der);
  std::string hex = digest ? crypto::hexEncode(*digest) : std::string();
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

base::Result<void> writePlainFile(const global::IOHandler& io, const std::filesystem::path& folder, std::string_view name,
                                  crypto::ByteView bytes, std::filesystem::path& written) {
  auto path = PlainFileIn(folder, name);
  if (!path) return base::fail(path.error());
  if (auto stored = io.WriteFile(*path, bytes, std::filesystem::perms(0644)); !stored) return base::fail(stored.error());
  written = *path;
  return {};
}

// The JSON text of a request; the encoder refuses texts that are not UTF-8.
template <typename Record>
base::Result<std::string> encodeRequest(const Record& record) {
  try {
    return EncodeJSON(record);
  } catch (const std::exception& e) {
    return base::fail(base::wrap("Ein Fehler bei der Verbindung zum vRIX-Backend ist aufgetreten",
                                 base::Error(e.what(), {base::Kind::InvalidInput})));
  }
}

}  // namespace

struct ZRKCertificateClient::Texts {
  const char* send;
  const char* read;
  const char* unsuccessful;
};

struct ZRKCertificateClient::Answer {
  int status = 0;
  std::string statusLine;  // "401 Unauthorized"
  std::string body;
};

namespace {

// The backend speaks through its JSON body, whatever the HTTP status. A refusal that carries
// no answer of the backend (neither an error text nor a technical code: a gateway's 401 or
// 503, an HTML page) is told by its HTTP status, which names the cause.
template <typename Response>
std::optional<base::Error> refusalWithoutAnswer(const char* unsuccessful, int status, std::string_view statusLine,
                                                const base::Result<Response>& decoded) {
  if (status >= 200 && status < 300) return std::nullopt;
  if (decoded && (!decoded->Error.empty() || decoded->TechnicalCode != 0)) return std::nullopt;
  return base::errorf("{}: HTTP {}", unsuccessful, statusLine);
}

}  // namespace

base::Result<std::filesystem::path> PlainFileIn(const std::filesystem::path& folder, std::string_view name) {
  bool plain = !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  if (!plain) return base::fail(base::Error(fmt::format("ungültiger Dateiname \"{}\"", name), {base::Kind::InvalidInput}));
  return folder / global::pathOfUtf8(name);
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return canonical;
}

ZRKCertificateClient::ZRKCertificateClient(std::string baseURL, std::shared_ptr<net::HttpClient> client,
                                           std::shared_ptr<vrix::Reader> vrixReader, global::IOHandler ioHandler)
    : baseURL_(std::move(baseURL)), client_(std::move(client)), vrixReader_(std::move(vrixReader)), ioHandler_(std::move(ioHandler)) {}

base::Result<std::string> ZRKCertificateClient::GetActivationKey() {
  auto key = vrixReader_->GetPublicKey();
  if (!key) return base::fail(base::wrap("Der Aktivierungsschlüssel konnte nicht ermittelt werden", key.error()));
  return key;
}

base::Result<ZRKRootCertificateData> ZRKCertificateClient::GetRootCertificateData(const base::Context&) {
  return base::failf("Die Root-Zertifikatsdaten werden vom vRIX-Backend nicht bereitgestellt");
}

base::Result<std::filesystem::path> ZRKCertificateClient::InstallZRKCertificate(const base::Context&,
                                                                                const std::filesystem::path& folder,
                                                                                const ZRKCertificateResponse& response) {
  std::filesystem::path written;
  if (auto stored = writePlainFile(ioHandler_, folder, response.ZRKCertificateName, response.ZRKCertificate, written); !stored) {
    return base::fail(base::wrap("Das ZRK-Zertifikat konnte nicht gespeichert werden", stored.error()));
  }
  return written;
}

base::Result<ZRKCertificateClient::Answer> ZRKCertificateClient::post(const base::Context& ctx, std::string_view path,
                                                                      std::string body, const Texts& texts) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = baseURL_ + std::string(path);
  request.body = std::move(body);
  request.timeout = kBackendRequestTimeout;
  request.headers.emplace_back("Content-Type", "application/json");
  {
    std::lock_guard lock(headersMutex_);
    for (const auto& [name, value] : additionalHeaders_) request.headers.emplace_back(name, value);
  }
  LimitedWriter answer(kMaxAnswerBytes);
  request.bodySink = &answer;
  auto response = client_->send(ctx, request);
  if (answer.overflowed) return base::fail(base::wrap(texts.read, base::Error(fmt::format("die Antwort ist größer als {} Bytes", kMaxAnswerBytes), {base::Kind::InvalidInput})));
  if (!response) return base::fail(base::wrap(texts.send, response.error()));
  return Answer{response->status, response->statusLine, std::move(answer.body)};
}

base::Result<ZRKCertificateResponse> ZRKCertificateClient::OrderZRKCertificate(const base::Context& ctx,
                                                                               const ZRKCertificateRequest& request) {
  static constexpr Texts texts{"Die Anfrage für das ZRK-Zertifikat konnte nicht gesendet werden",
                               "Die Antwort für die ZRK-Zertifikatsanfrage konnte nicht gelesen werden",
                               "Die Bestellung des ZRK-Zertifikats war nicht erfolgreich"};
  auto json = encodeRequest(request);
  if (!json) return base::fail(json.error());
  auto answer = post(ctx, "/zrk/certificate/order", std::move(*json), texts);
  if (!answer) return base::fail(answer.error());
  auto response = DecodeCertificateResponse(answer->body);
  if (auto refused = refusalWithoutAnswer(texts.unsuccessful, answer->status, answer->statusLine, response)) {
    return base::fail(*refused);
  }
  if (!response) return base::fail(base::wrap(texts.read, response.error()));
  if (!response->Error.empty()) return base::failf("{}: {}", texts.unsuccessful, response->Error);
  if (response->TechnicalCode != kCodeCreated && response->TechnicalCode != kCodeAlreadyExists) {
    return base::failf("Die Bestellung des ZRK-Zertifikats war nicht erfolgreich, technischer Code: {} ({})",
                       response->TechnicalCode, TechnicalCodeText(response->TechnicalCode));
  }
  return response;
}

base::Result<void> ZRKCertificateClient::ReportZRKCertificateInstallationStatus(
    const base::Context& ctx, const ZRKCertificateInstallationStatusRequest& request) {
  static constexpr Texts texts{"Die Anfrage für die Rückmeldung des ZRK-Zertifikatsstatus konnte nicht gesendet werden",
                               "Die Antwort für die Rückmeldung des ZRK-Zertifikatsstatus konnte nicht gelesen werden",
                               "Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich"};
  auto json = encodeRequest(request);
  if (!json) return base::fail(json.error());
  auto answer = post(ctx, "/zrk/certificate/status", std::move(*json), texts);
  if (!answer) return base::fail(answer.error());
  auto response = DecodeInstallationStatusResponse(answer->body);
  if (auto refused = refusalWithoutAnswer(texts.unsuccessful, answer->status, answer->statusLine, response)) {
    return base::fail(*refused);
  }
  if (!response) return base::fail(base::wrap(texts.read, response.error()));
  if (!response->Error.empty()) return base::failf("{}: {}", texts.unsuccessful, response->Error);
  if (response->TechnicalCode != kCodeReportSuccessful) {
    return base::failf("Die Rückmeldung des ZRK-Zertifikatsstatus war nicht erfolgreich, technischer Code: {} ({})",
                       response->TechnicalCode, TechnicalCodeText(response->TechnicalCode));
  }
  return {};
}

base::Result<std::string> ZRKCertificateClient::VerifyCertificateData(const base::Context&, crypto::ByteView data) {
  auto certificate = vrixReader_->ReadVRIX(data, "zrk_certificate_data");
  if (!certificate) return base::fail(base::wrap("Die Zertifikatsdaten konnten nicht gelesen werden", certificate.error()));
  return fingerprintOf(certificate->Leaf.der);
}

base::Result<void> ZRKCertificateClient::VerifyInstalledCertificate(const base::Context&, const std::filesystem::path& path) {
  auto bytes = ioHandler_.ReadFile(path);
  if (!bytes) return base::fail(base::wrap("Die vRIX-Datei konnte nicht gelesen werden", bytes.error()));
  auto certificate = vrixReader_->ReadVRIX(*bytes, global::utf8Of(path.filename()));
  if (!certificate) return base::fail(base::wrap("Die vRIX-Datei konnte nicht gelesen werden", certificate.error()));
  return {};
}

void ZRKCertificateClient::SetAdditionalHeader(std::string name, std::string value) {
  std::lock_guard lock(headersMutex_);
  additionalHeaders_[CanonicalHeaderName(name)] = std::move(value);
}

}  // namespace zrk::certs
