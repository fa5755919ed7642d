#include "zorb/bson.h"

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

}  // namespace

base::Result<Json> decodeBsonDocument(std::span<const std::uint8_t> data) {
  if (data.size() < 5) return base::fail(bsonError(fmt::format("document too short: {} bytes", data.size())));
  std::uint32_t declared = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (declared != data.size()) {
    return base::fail(bsonError(fmt::format("document length {} does not match the {} bytes given", declared, data.size())));
  }
  if (data.back() != 0x00) return base::fail(bsonError("document does not end with a 0x00 byte"));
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
