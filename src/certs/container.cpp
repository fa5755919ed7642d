/*
 * Converts the two nested layers of a certificate container to and from BSON. The outer layer
 * carries a signature and the inner document as bytes, the inner one an encrypted result and a
 * version. Writing uses a small writer of its own, reading goes through the zorb decoder.
 * Signatures are neither made nor checked here, and nothing is decrypted.
 */
#include "certs/container.h"

#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zorb/bson.h"

namespace zrk::certs {

namespace {

// A writer of flat BSON documents with the two element types containers use.
class BsonWriter {
 public:
  // Keeps four bytes free for the document length, which finish() fills in once it is known.
  BsonWriter() { out_.resize(4); }

  // The length counts the data alone, without the subtype byte that follows it.
  void binary(std::string_view key, crypto::ByteView bytes) {
    element(0x05, key);
    appendLittleEndian(static_cast<std::uint32_t>(bytes.size()), 4);
    out_.push_back(0x00);  // generic subtype
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

  void int64(std::string_view key, std::int64_t value) {
    element(0x12, key);
    appendLittleEndian(static_cast<std::uint64_t>(value), 8);
  }

  // The length covers the whole document including its own four bytes and the closing zero: an
  // empty document is 05 00 00 00 00. The buffer is moved out, so the writer is used up
  // afterwards.
  crypto::Bytes finish() && {
    out_.push_back(0x00);
    auto size = static_cast<std::uint32_t>(out_.size());
    for (int i = 0; i < 4; ++i) out_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return std::move(out_);
  }

 private:
  void element(std::uint8_t type, std::string_view key) {
    out_.push_back(type);
    out_.insert(out_.end(), key.begin(), key.end());
    out_.push_back(0x00);
  }
  // Lowest byte first: 0x0102 with width 4 becomes 02 01 00 00.
  void appendLittleEndian(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  crypto::Bytes out_;
};

base::Error bsonError(std::string text) { return base::Error("bson: " + text, {base::Kind::InvalidInput}); }

// An unsigned 32-bit field stored as int32 or int64; missing or null means 0.
base::Result<std::uint32_t> uint32Field(const nlohmann::ordered_json& document, std::string_view key) {
  auto found = document.find(std::string(key));
  if (found == document.end() || found->is_null()) return 0u;
  // A floating-point value is refused even when it is whole.
  if (!found->is_number_integer()) {
    return base::fail(bsonError(fmt::format("cannot decode {} into a uint32 for key \"{}\"", found->type_name(), key)));
  }
  auto value = found->get<std::int64_t>();
  // Checked while still 64 bits wide, since the cast below would silently turn 4294967296 into 0.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail(bsonError(fmt::format("{} overflows uint32 for key \"{}\"", value, key)));
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Elements are written in call order, so swapping these calls changes the bytes.
crypto::Bytes ZRKCertificate::MarshalBinary() const {
  BsonWriter writer;
  writer.binary("signature", Signature);
  writer.binary("vrixdata", VrixData);
  return std::move(writer).finish();
}

crypto::Bytes ZRKCertificateData::MarshalBinary() const {
  BsonWriter writer;
  writer.binary("encryptionresult", EncryptionResult);
  // Written as int64, which holds the full range uint32Field accepts when reading.
  writer.int64("version", Version);
  return std::move(writer).finish();
}

// Only takes the layers apart; VrixData stays encoded until UnmarshalZRKCertificateData gets it.
base::Result<ZRKCertificate> UnmarshalZRKCertificate(crypto::ByteView data) {
  auto document = zorb::decodeBsonDocument(data);
  if (!document) return base::fail(document.error());
  ZRKCertificate outer;
  auto signature = zorb::binaryField(*document, "signature");
  if (!signature) return base::fail(signature.error());
  auto inner = zorb::binaryField(*document, "vrixdata");
  if (!inner) return base::fail(inner.error());
  outer.Signature = std::move(*signature);
  outer.VrixData = std::move(*inner);
  return outer;
}

base::Result<ZRKCertificateData> UnmarshalZRKCertificateData(crypto::ByteView data) {
  auto document = zorb::decodeBsonDocument(data);
  if (!document) return base::fail(document.error());
  ZRKCertificateData inner;
  auto result = zorb::binaryField(*document, "encryptionresult");
  if (!result) return base::fail(result.error());
  // A document without a version is accepted and counts as version 0.
  auto version = uint32Field(*document, "version");
  if (!version) return base::fail(version.error());
  inner.EncryptionResult = std::move(*result);
  inner.Version = *version;
  return inner;
}

}  // namespace zrk::certs
