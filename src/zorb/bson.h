#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zrk::zorb {

// The deepest nesting of documents and arrays a decoded BSON document may have. The records
// of this system are flat; the limit keeps hostile input from exhausting the stack.
inline constexpr std::size_t kMaxBsonDepth = 16;

// Decodes one complete BSON document. The declared length must equal the input's length, the
// document must end with its 0x00 byte and nest at most kMaxBsonDepth levels; binary values
// keep their subtype. Errors (Kind::InvalidInput) carry the decoder's text, e.g.
// "bson: document length 40 does not match the 38 bytes given".
base::Result<nlohmann::ordered_json> decodeBsonDocument(std::span<const std::uint8_t> data);

// The bytes of a BSON document's byte-string field: binary data of subtype 0x00, or the bytes
// of a text; a missing key or null gives no bytes. Any other value, binary data of another
// subtype included, is an error (Kind::InvalidInput) naming the key.
base::Result<std::vector<std::uint8_t>> binaryField(const nlohmann::ordered_json& document, std::string_view key);

// A binary value of the generic subtype 0x00 for encoding.
nlohmann::ordered_json binaryValue(std::span<const std::uint8_t> bytes);

}  // namespace zrk::zorb
