#pragma once

#include <string>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/x509.h"

namespace zrk::certs {

// A TLS server certificate as the suite's endpoints present it. Readers hand one out only
// together with its parsed leaf, so callers may always use `Leaf`.
struct TLSCertificate {
  std::vector<crypto::Bytes> Certificate;  // DER chain, the server certificate first
  crypto::PrivateKey PrivateKey;           // the server's key (PKCS#8 inside, wiped on destruction)
  crypto::Certificate Leaf;                // the parsed server certificate
};

// One practice certificate as the suite's service manages it. The installer itself only ever
// hands on empty lists of these.
struct Certificate {
  TLSCertificate TLS;
  bool IsInHouse = false;
  std::string BSNR7;
  std::string VPID;
  std::string DeviceSerialNumber;
  std::string RIXDriveLetter;
  std::string VRIXFileName;
  bool IsTest = false;
  bool IsVRIX = false;
  bool IsEmbedded = false;
};

}  // namespace zrk::certs
