#pragma once

#include <string>

namespace zrk::global {

// The build-time credentials. Each is assembled at run time from two byte arrays of the
// build settings; the values are secrets: never log, print or store them.
enum class Credential {
  CertBackendSubscriptionProd,   // "Ocp-Apim-Subscription-Key" of the certificate backend, 56 bytes
  CertBackendSubscriptionTest,   // the same for the test backend, 32 bytes
  TelemetryInstrumentationProd,  // telemetry instrumentation key, 36 bytes
  TelemetryInstrumentationTest,  // 36 bytes
  LumoClientSecret,              // client secret of the "lumo" device flow, 30 bytes
  SuiteKey1,                     // keys of the suite's service, carried but not read here
  SuiteKey2,
  SuiteKey3,
  SuiteKey4,
  SuiteKey5,
  SuiteKey6,
  SuiteKey7,
  SuiteKey8,
};

// The credential's text.
const std::string& GetCredential(Credential credential);

}  // namespace zrk::global
