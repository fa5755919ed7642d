#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "installer/installation.h"
#include "steps/steps.h"

namespace zrk::installer {

inline constexpr std::string_view kInstallCertificateStepName = "ZRK-Zertifikat installieren";
// The certificate could not be ordered or installed; the step ends with a Warning.
inline constexpr int kExitCertificate = 901;

// A certificate found in "zrkcerts" that stays valid longer than this is kept.
inline constexpr std::chrono::hours kCertificateRenewalMargin{24 * 120};
// The order is tried up to three times, with 5 seconds after every failed attempt.
inline constexpr int kCertificateOrderRetries = 2;
inline constexpr std::chrono::seconds kCertificateOrderPause{5};

// The file name the root certificate is stored under when the backend names none.
inline constexpr std::string_view kDefaultRootCertificateName = "zrk_root_cert.pem";

// Orders a certificate for `instanceID` with `activationKey`, checks the received container,
// stores it and the root certificate (bits 0644) in `certFolder` and reports the outcome to
// the backend. Inputs: ZRKCertClient, IOHandler. A failed order or an unreadable container
// ends the operation ("Die Bestellung des ZRK-Zertifikats ist fehlgeschlagen: ...", "Die
// erhaltenen Zertifikatsdaten sind ungültig: ..."); a storing failure is only reported (with
// success false and its message); the report's error is the result.
base::Result<void> orderAndInstallZRKCertificate(Installation& inst, const base::Context& ctx, const std::string& instanceID,
                                                 const std::filesystem::path& certFolder, const std::string& activationKey,
                                                 bool isTest, const std::string& additionalIPs,
                                                 const std::string& additionalHostnames);

// "ZRK-Zertifikat installieren". Inputs: Args.ExtractPath (else ConfigDir()) with "zrkcerts"
// below it, Identifier, ZRKCertClient, ZRKCertReader, IsTestVersion, Args.AdditionalIPs and
// Args.AdditionalHostnames, RetrySleep. Outputs: the container and the root certificate in the
// certificate folder. 901 for a missing instance identifier or activation key; a certificate
// valid for more than 120 days: 0 with the Warning "Ein ausreichend gültiges ZRK-Zertifikat
// wurde gefunden."; a failed order after three attempts: 901 with a Warning (the run goes on).
steps::Outcome installZRKCertificate(Installation& inst, const base::Context& ctx);

}  // namespace zrk::installer
