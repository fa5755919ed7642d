#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace zrk::zorb {

// A serialised KEM public key and a KEM encapsulated key (the sender's ephemeral public key).
using PublicKey = std::vector<std::uint8_t>;
using EncapsulatedKey = std::vector<std::uint8_t>;

// One HPKE encryption as it travels between the data centre and an installation.
struct EncryptionResult {
  std::vector<std::uint8_t> Cipher;     // AEAD ciphertext with its tag
  std::vector<std::uint8_t> AAD;        // additional authenticated data
  std::vector<std::uint8_t> Info;       // info of the key schedule
  zorb::EncapsulatedKey EncapsulatedKey;
  PublicKey SenderPK;    // as written by the sender; receivers do not trust it
  PublicKey ReceiverPK;  // as written by the sender

  // The wire form: "zorb", the version byte 0x01, then one BSON document with the keys
  // "cipher", "aad", "info", "encapsulatedkey", "senderpk", "receiverpk" in this order, each a
  // binary value of subtype 0x00.
  std::vector<std::uint8_t> MarshalBinary() const;

  bool operator==(const EncryptionResult&) const = default;
};

inline constexpr std::uint8_t kWireFormatVersion = 0x01;

// Reads the wire form. Errors: "data is too short" (fewer than 5 bytes), "library name and
// version prefixes do not match", or the BSON decoder's error (bson.h). Unknown keys are
// ignored; a missing key leaves its field empty; values are read as binaryField (bson.h) says.
base::Result<EncryptionResult> UnmarshalBinaryEncryptionResult(std::span<const std::uint8_t> data);

}  // namespace zrk::zorb
