/*
 * Obtains the certificate of this instance as one installation step, stores it and tells the
 * backend how that went. installZRKCertificate settles the folder, the instance identifier and the
 * activation key, stops early if the reader finds a certificate with enough time left, and
 * otherwise runs orderAndInstallZRKCertificate under a retry. Each attempt orders, verifies,
 * stores and reports in that order; an error from ordering, verifying or reporting leads to a
 * fresh order, while a storing failure only travels in the report. Client, reader, identifier and
 * file access all come in through Installation.
 */
#include "installer/certificate_step.h"

#include <fmt/format.h>

#include "behavior/retry.h"
#include "certs/certificate_client.h"
#include "certs/zrkcert_reader.h"
#include "global/utf8_path.h"
#include "installer/suite_folders.h"

namespace zrk::installer {
namespace {

// The name comes from the backend, so PlainFileIn has to accept it before anything is written:
// "..\root.pem" ends here with an error instead of a file outside the folder.
base::Result<void> storeRootCertificate(Installation& inst, const std::filesystem::path& certFolder,
                                        const certs::ZRKCertificateResponse& response) {
  std::string_view name = response.RootCertificateName.empty() ? kDefaultRootCertificateName
                                                               : std::string_view(response.RootCertificateName);
  auto path = certs::PlainFileIn(certFolder, name);
  if (!path) return base::fail(path.error());
  return inst.IOHandler.WriteFile(*path, response.RootCertificate, std::filesystem::perms(0644));
}

// The comparison is strict, so exactly 120 days left already means a new order. An expired
// certificate gives a negative difference and is renewed too.
bool validLongEnough(const certs::TLSCertificate& certificate) {
  return certificate.Leaf.notAfter - std::chrono::system_clock::now() > kCertificateRenewalMargin;
}

}  // namespace

// Dereferences ZRKCertClient without a check; the caller must have ruled out null, as
// installZRKCertificate does.
base::Result<void> orderAndInstallZRKCertificate(Installation& inst, const base::Context& ctx, const std::string& instanceID,
                                                 const std::filesystem::path& certFolder, const std::string& activationKey,
                                                 bool isTest, const std::string& additionalIPs,
                                                 const std::string& additionalHostnames) {
  auto& client = *inst.ZRKCertClient;
  auto response = client.OrderZRKCertificate(ctx, {.ActivationKey = activationKey, .InstanceID = instanceID, .IsTest = isTest,
                                                   .AdditionalIPs = additionalIPs, .AdditionalHostnames = additionalHostnames});
  if (!response) return base::fail(base::wrap("Die Bestellung des ZRK-Zertifikats ist fehlgeschlagen", response.error()));
  auto fingerprint = client.VerifyCertificateData(ctx, response->ZRKCertificate);
  if (!fingerprint) return base::fail(base::wrap("Die erhaltenen Zertifikatsdaten sind ungültig", fingerprint.error()));

  // Doubles as the success flag: it stays empty only if both files were stored. The root
  // certificate is tried even after the container failed, and its text starts with a line break so
  // that two failures stand on separate lines.
  std::string message;
  if (auto stored = client.InstallZRKCertificate(ctx, certFolder, *response); !stored) {
    message = fmt::format("ZRK-Zertifikat - Fehler beim Installieren: {}", stored.error().text());
  }
  if (auto root = storeRootCertificate(inst, certFolder, *response); !root) {
    message += fmt::format("\nRoot-Zertifikat - Fehler beim Speichern: {}", root.error().text());
  }
  // The result depends on the report alone. A refused report makes the retry order again, although
  // the files may already be stored.
  return client.ReportZRKCertificateInstallationStatus(
      ctx, {.Success = message.empty(), .ZRKCertificateFingerprint = *fingerprint, .InstanceID = instanceID,
            .InstallationMessage = message});
}

steps::Outcome installZRKCertificate(Installation& inst, const base::Context& ctx) {
  const auto& args = inst.Args;
  std::filesystem::path folder = !args.ExtractPath.empty() ? global::pathOfUtf8(args.ExtractPath) : inst.ConfigDir();
  std::filesystem::path certFolder = folder / "zrkcerts";
  // A failure to create it shows when the certificate is stored; a foreign folder is refused.
  if (auto secured = SecureCertificateFolder(inst, certFolder);
      !secured && base::is(secured.error(), base::Kind::PermissionDenied)) {
    return {kExitCertificate, steps::NewWarning(secured.error())};
  }

  if (!inst.Identifier) return steps::failed(kExitCertificate, base::Error("Die Instanz-ID konnte nicht ermittelt werden: es ist kein Identifier angebunden"));
  // Looked up in ConfigDir() even when ExtractPath moves the certificate folder elsewhere.
  auto instanceID = inst.Identifier->InstanceID(inst.ConfigDir());
  if (!instanceID) return steps::failed(kExitCertificate, base::wrap("Die Instanz-ID konnte nicht ermittelt werden", instanceID.error()));
  if (!inst.ZRKCertClient) return steps::failed(kExitCertificate, base::Error("Der Aktivierungsschlüssel konnte nicht ermittelt werden: es ist kein Zertifikats-Client angebunden"));
  auto activationKey = inst.ZRKCertClient->GetActivationKey();
  if (!activationKey) return steps::failed(kExitCertificate, base::wrap("Der Aktivierungsschlüssel konnte nicht ermittelt werden", activationKey.error()));

  // The reader is optional; without one the step goes straight to ordering.
  if (inst.ZRKCertReader) {
    if (auto newest = inst.ZRKCertReader->GetNewest(); newest && validLongEnough(*newest)) {
      return {0, steps::NewWarning(base::Error("Ein ausreichend gültiges ZRK-Zertifikat wurde gefunden."))};
    }
  }

  // The pause ends early on a cancellation, so an interrupt does not wait out the 5 seconds.
  auto sleep = inst.RetrySleep ? inst.RetrySleep
                               : behavior::SleepFunction([&ctx](std::chrono::milliseconds pause) { (void)ctx.waitFor(pause); });
  auto ordered = behavior::RetryWithSleep(
      ctx, kCertificateOrderRetries, kCertificateOrderPause,
      [&]() -> base::Result<void> {
        // Checked at the start of each attempt, so a run cancelled beforehand or during a pause
        // sends no further order.
        if (auto err = ctx.err()) return base::fail(base::wrapAs(fmt::format("Die Installation wurde abgebrochen: {}", err->text()), *err));
        return orderAndInstallZRKCertificate(inst, ctx, *instanceID, certFolder, *activationKey, inst.IsTestVersion,
                                             args.AdditionalIPs, args.AdditionalHostnames);
      },
      sleep);
  // A cancelled run ends here as a cancellation: nothing goes on, so no fallback is announced.
  if (auto cancelled = ctx.err(); cancelled && base::is(*cancelled, base::Kind::Cancelled)) {
    return steps::failed(kExitCertificate, *cancelled);
  }
  if (!ordered) {
    // The ordering failure stays inside the Warning for later tests of its kind.
    std::string text = fmt::format(
        "Die Bestellung des ZRK-Zertifikats ist fehlgeschlagen. Fehler: {}\n{}", ordered.error().text(),
        "Die Installation wird weiter fortgesetzt. Sie können das ZRK weiterhin im HTTPS-Modus betreiben. Dafür wird ein "
        "selbst signiertes Zertifikat als Fallback genutzt.");
    return {kExitCertificate, steps::NewWarning(base::wrapAs(std::move(text), ordered.error()))};
  }
  return steps::ok();
}

}  // namespace zrk::installer
