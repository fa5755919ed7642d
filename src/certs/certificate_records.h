#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::certs {

// The JSON records of the certificate backend. Bytes travel as standard base64 texts.
// Decoders take the raw body: a body that is not JSON, or a key with a value of the wrong
// type, fails (Kind::InvalidInput); missing keys keep their defaults, unknown keys are ignored.

// The order request.
struct ZRKCertificateRequest {
  std::string ActivationKey;        // "activation_key"
  std::string InstanceID;           // "instance_id"
  bool IsTest = false;              // "is_test"
  std::string AdditionalIPs;        // "additional_ips", left out when empty
  std::string AdditionalHostnames;  // "additional_hostnames", left out when empty
};

// The order response.
struct ZRKCertificateResponse {
  std::string Error;                // "error", empty on success
  int TechnicalCode = 0;            // "technical_code"
  crypto::Bytes ZRKCertificate;     // "zrk_certificate": the certificate container
  std::string ZRKCertificateName;   // "zrk_certificate_name"
  crypto::Bytes RootCertificate;    // "root_certificate"
  std::string RootCertificateName;  // "root_certificate_name"
};

// The status report after storing.
struct ZRKCertificateInstallationStatusRequest {
  bool Success = false;                   // "success"
  std::string ZRKCertificateFingerprint;  // "zrk_certificate_fingerprint"
  std::string InstanceID;                 // "instance_id"
  std::string InstallationMessage;        // "installation_message", left out when empty
};

// The answer to the status report.
struct ZRKCertificateInstallationStatusResponse {
  std::string Error;      // "error", left out when empty
  int TechnicalCode = 0;  // "technical_code"
};

// The root certificate as the backend describes it.
struct ZRKRootCertificateData {
  std::string FingerprintSHA1;    // "fingerprint_sha1"
  std::string FingerprintSHA256;  // "fingerprint_sha256"
  std::string GueltigBis;         // "gueltig_bis"
  std::string Name;               // "name"
  crypto::Bytes PemRohdaten;      // "pem_rohdaten", left out when empty
  crypto::Bytes PfxRohdaten;      // "pfx_rohdaten", left out when empty
};

std::string EncodeJSON(const ZRKCertificateRequest& request);
std::string EncodeJSON(const ZRKCertificateResponse& response);
std::string EncodeJSON(const ZRKCertificateInstallationStatusRequest& request);
std::string EncodeJSON(const ZRKCertificateInstallationStatusResponse& response);
std::string EncodeJSON(const ZRKRootCertificateData& data);

base::Result<ZRKCertificateRequest> DecodeCertificateRequest(std::string_view body);
base::Result<ZRKCertificateResponse> DecodeCertificateResponse(std::string_view body);
base::Result<ZRKCertificateInstallationStatusRequest> DecodeInstallationStatusRequest(std::string_view body);
base::Result<ZRKCertificateInstallationStatusResponse> DecodeInstallationStatusResponse(std::string_view body);
base::Result<ZRKRootCertificateData> DecodeRootCertificateData(std::string_view body);

// The backend's technical codes.
inline constexpr int kCodeValidationErrors = 1500;
inline constexpr int kCodeAlreadyExists = 1501;
inline constexpr int kCodeRequestNotFound = 1503;
inline constexpr int kCodeOrderFailedVerification = 1504;
inline constexpr int kCodeCreationFailed = 1505;
inline constexpr int kCodeReportSuccessful = 1598;
inline constexpr int kCodeCreated = 1599;

// The text of a technical code; "Unknown ZRK technical code: <code>" for any other.
std::string TechnicalCodeText(int code);

}  // namespace zrk::certs
