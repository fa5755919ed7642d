#include "zorb/bson.h"

#include <optional>
#include <string>

#include <fmt/format.h>

namespace zrk::zorb {

namespace {

using Json = nlohmann::ordered_json;

base::Error bsonError(std::string text) { return base::Error("bson: " + text, {base::Kind::InvalidInput}); }

// Builds the document like nlohmann's own DOM builder, but refuses to go deeper than the limit
// and keeps the decoder's message.
class BoundedDomBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedDomBuilder(Json& root) : dom_(root, false) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool value) override { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) override { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override { return dom_.number_float(value, text); }
  bool string(string_t& value) override { return dom_.string(value); }
  bool binary(binary_t& value) override { return dom_.binary(value); }
  bool start_object(std::size_t elements) override { return enter() && dom_.start_object(elements); }
  bool key(string_t& value) override { return dom_.key(value); }
  bool end_object() override {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) override { return enter() && dom_.start_array(elements); }
  bool end_array() override {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    message_ = error.what();
    return false;
  }

  const std::string& message() const { return message_; }

 private:
  bool enter() {
    if (++depth_ > kMaxBsonDepth) {
      message_ = fmt::format("documents nested deeper than {} levels", kMaxBsonDepth);
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  std::string message_;
};

const char* typeName(const Json& value) { return value.type_name(); }

std::uint32_t readUint32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
         static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// The size of the value of element type `type` at `at` for the fixed-size and length-prefixed
// types; nullopt for a type whose structure the decoder checks itself (and refuses).
std::optional<std::size_t> valueSize(std::uint8_t type, std::span<const std::uint8_t> data, std::size_t at) {
  auto prefixed = [&](std::size_t extra) -> std::optional<std::size_t> {
    if (data.size() - at < 4) return std::nullopt;
    return std::size_t{4} + extra + readUint32(data, at);
  };
  switch (type) {
    case 0x01: case 0x09: case 0x11: case 0x12: return 8;  // double, date, timestamp, int64
    case 0x10: return 4;                                    // int32
    case 0x08: return 1;                                    // boolean
    case 0x0A: return 0;                                    // null
    case 0x02: return prefixed(0);                          // string
    case 0x05: return prefixed(1);                          // binary: length, subtype, bytes
    default: return std::nullopt;
  }
}

// Checks the length field of every embedded document and array in data[begin, end), the
// bytes of one document including its own length field and final 0x00, like the outer
// length is checked: it must cover exactly its elements and the closing 0x00 and stay
// inside its parent. The decoder itself reads embedded documents up to their 0x00 and
// ignores their length fields.
std::optional<std::string> checkEmbeddedLengths(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                                                std::size_t depth) {
  if (depth > kMaxBsonDepth) return fmt::format("documents nested deeper than {} levels", kMaxBsonDepth);
  std::size_t at = begin + 4;
  while (at < end - 1) {
    std::uint8_t type = data[at++];
    while (at < end && data[at] != 0x00) ++at;  // the element name
    if (at >= end - 1) return std::nullopt;     // unterminated: the decoder reports it
    ++at;
    if (type == 0x03 || type == 0x04) {
      if (end - at < 5) return fmt::format("embedded document at byte {} is cut short", at);
      std::uint32_t length = readUint32(data, at);
      if (length < 5 || length > end - 1 - at) {
        return fmt::format("embedded document length {} at byte {} does not fit the {} bytes left", length, at,
                           end - 1 - at);
      }
      if (data[at + length - 1] != 0x00) {
        return fmt::format("embedded document at byte {} does not end with a 0x00 byte at its length {}", at, length);
      }
      if (auto fault = checkEmbeddedLengths(data, at, at + length, depth + 1)) return fault;
      at += length;
      continue;
    }
    auto size = valueSize(type, data, at);
    if (!size || *size > end - 1 - at) return std::nullopt;  // left to the decoder
    at += *size;
  }
  if (at != end - 1) return fmt::format("embedded document ending at byte {} overruns its length", end);
  return std::nullopt;
}

}  // namespace

base::Result<Json> decodeBsonDocument(std::span<const std::uint8_t> data) {
  if (data.size() < 5) return base::fail(bsonError(fmt::format("document too short: {} bytes", data.size())));
  std::uint32_t declared = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (declared != data.size()) {
    return base::fail(bsonError(fmt::format("document length {} does not match the {} bytes given", declared, data.size())));
  }
  if (data.back() != 0x00) return base::fail(bsonError("document does not end with a 0x00 byte"));
  if (auto fault = checkEmbeddedLengths(data, 0, data.size(), 1)) return base::fail(bsonError(*fault));
  Json root;
  BoundedDomBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(data.begin(), data.end(), &builder, nlohmann::detail::input_format_t::bson, true);
  } catch (const std::exception& error) {
    return base::fail(bsonError(error.what()));
  }
  if (!ok) return base::fail(bsonError(builder.message().empty() ? "malformed document" : builder.message()));
  if (!root.is_object()) return base::fail(bsonError("not a document"));
  return root;
}

base::Result<std::vector<std::uint8_t>> binaryField(const Json& document, std::string_view key) {
  auto found = document.find(std::string(key));
  if (found == document.end()) return std::vector<std::uint8_t>{};
  // As the usual BSON decoders do for a byte-string field: binary data of the generic
  // subtype, a text's bytes, or nothing for null.
  if (found->is_null()) return std::vector<std::uint8_t>{};
  if (found->is_string()) {
    const auto& text = found->get_ref<const std::string&>();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  if (!found->is_binary()) {
    return base::fail(bsonError(fmt::format("cannot decode {} into a byte string for key \"{}\"", typeName(*found), key)));
  }
  const auto& binary = found->get_binary();
  if (binary.has_subtype() && binary.subtype() != 0x00) {
    return base::fail(bsonError(fmt::format("cannot decode binary subtype 0x{:02X} into a byte string for key \"{}\"",
                                            binary.subtype(), key)));
  }
  return std::vector<std::uint8_t>(binary.begin(), binary.end());
}

Json binaryValue(std::span<const std::uint8_t> bytes) {
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0x00);
}

}  // namespace zrk::zorb
