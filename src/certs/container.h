#pragma once

#include <cstdint>

#include "base/result.h"
#include "crypto/bytes.h"

namespace zrk::certs {

// A certificate container is two nested BSON documents. Keys are the field names in lower
// case, byte strings are binary values of subtype 0x00, the version is an integer.

// The only container version this installer opens.
inline constexpr std::uint32_t kContainerVersion = 1;

// Outer document: {"signature": 64-byte Ed25519 signature over `VrixData`, "vrixdata": the
// inner document's bytes}.
struct ZRKCertificate {
  crypto::Bytes Signature;
  crypto::Bytes VrixData;

  // The BSON document with "signature" and "vrixdata", in this order.
  crypto::Bytes MarshalBinary() const;
  bool operator==(const ZRKCertificate&) const = default;
};

// Inner document: {"encryptionresult": an EncryptionResult in its wire form, "version"}.
struct ZRKCertificateData {
  crypto::Bytes EncryptionResult;
  std::uint32_t Version = 0;

  // The BSON document with "encryptionresult" and "version" (written as int64), in this order.
  crypto::Bytes MarshalBinary() const;
  bool operator==(const ZRKCertificateData&) const = default;
};

// Decode one layer. The input must be exactly one well-formed BSON document (bounded by the
// decoder: declared lengths must fit the bytes, nesting is limited). Unknown keys are
// ignored; a missing key or a null value leaves its field empty (version 0). A byte-string key holding
// anything but binary data, or a version that is not an int32/int64 between 0 and 2^32-1, is
// an error (Kind::InvalidInput) with a "bson: ..." text.
base::Result<ZRKCertificate> UnmarshalZRKCertificate(crypto::ByteView data);
base::Result<ZRKCertificateData> UnmarshalZRKCertificateData(crypto::ByteView data);

}  // namespace zrk::certs
