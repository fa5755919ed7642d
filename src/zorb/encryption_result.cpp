/*
 * Converts an encryption's six byte fields to and from a prefixed BSON document. One table pairs
 * each key with its member, and both directions loop over it, so writer and reader cannot disagree
 * on names. Reading checks the prefix first, then the document, then each field.
 */
#include "zorb/encryption_result.h"

#include <array>
#include <string_view>

#include "zorb/bson.h"

namespace zrk::zorb {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'z', 'o', 'r', 'b'};

// Keys and fields in wire order.
struct FieldSlot {
  std::string_view key;
  std::vector<std::uint8_t> EncryptionResult::* field;
};
// The order here is the order on the wire, since ordered_json keeps insertion order; moving a row
// changes the bytes written.
constexpr std::array<FieldSlot, 6> kFields{{
    {"cipher", &EncryptionResult::Cipher},
    {"aad", &EncryptionResult::AAD},
    {"info", &EncryptionResult::Info},
    {"encapsulatedkey", &EncryptionResult::EncapsulatedKey},
    {"senderpk", &EncryptionResult::SenderPK},
    {"receiverpk", &EncryptionResult::ReceiverPK},
}};

}  // namespace

std::vector<std::uint8_t> EncryptionResult::MarshalBinary() const {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& slot : kFields) document[std::string(slot.key)] = binaryValue(this->*slot.field);
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  out.push_back(kWireFormatVersion);
  // The adapter appends to the vector, so the five prefix bytes stay in front.
  nlohmann::ordered_json::to_bson(document, nlohmann::detail::output_adapter<std::uint8_t>(out));
  return out;
}

base::Result<EncryptionResult> UnmarshalBinaryEncryptionResult(std::span<const std::uint8_t> data) {
  // Must come first: the next check reads bytes 0 to 4.
  if (data.size() < kMagic.size() + 1) return base::fail(base::Error("data is too short", {base::Kind::InvalidInput}));
  if (!std::equal(kMagic.begin(), kMagic.end(), data.begin()) || data[kMagic.size()] != kWireFormatVersion) {
    return base::fail(base::Error("library name and version prefixes do not match", {base::Kind::InvalidInput}));
  }
  auto document = decodeBsonDocument(data.subspan(kMagic.size() + 1));
  if (!document) return base::fail(document.error());
  EncryptionResult result;
  for (const auto& slot : kFields) {
    auto bytes = binaryField(*document, slot.key);
    if (!bytes) return base::fail(bytes.error());
    result.*slot.field = std::move(*bytes);
  }
  return result;
}

}  // namespace zrk::zorb
