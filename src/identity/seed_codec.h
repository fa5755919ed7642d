#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "identity/binary_time.h"

namespace zrk::identity {

// The seed record of the current version ("seed").
struct SeedRecord {
  std::string Version;
  std::vector<std::uint8_t> Data;
  std::optional<BinaryTime> Created;  // absent in records decoded from the previous version
  std::vector<std::uint8_t> Signature;

  bool operator==(const SeedRecord&) const = default;
};

// The seed record of the previous version ("seedV0").
struct SeedRecordV0 {
  std::vector<std::uint8_t> Data;
  std::vector<std::uint8_t> Signature;

  bool operator==(const SeedRecordV0&) const = default;
};

// The seed file is one record in a self-describing binary serialisation: messages, each an
// unsigned byte count, a signed type number and its content; a negative number defines the
// type of the opposite number, a positive one carries a value of that type.
//
// The writers produce exactly the layout of the seed file: the record's type as number 64,
// the time type as 65 (current version: 240 bytes for a 64-byte seed). Empty fields are left
// out, as the serialisation does. Error only when Created has no binary form.
base::Result<std::vector<std::uint8_t>> encodeSeed(const SeedRecord& record);
std::vector<std::uint8_t> encodeSeedV0(const SeedRecordV0& record);

// The readers take type numbers and definitions from the stream and match fields by name,
// whatever the record's name; so a file of the previous version decodes as a current record
// with an empty Version and no Created, and the reverse. Every count and length is checked
// against the bytes that remain. Errors (Kind::InvalidInput) start with "seed codec: ", except
// those of the time form ("Time.UnmarshalBinary: ...").
base::Result<SeedRecord> decodeSeed(std::span<const std::uint8_t> data);
base::Result<SeedRecordV0> decodeSeedV0(std::span<const std::uint8_t> data);

}  // namespace zrk::identity
