#include "identity/seed_codec.h"

#include <limits>
#include <map>
#include <string_view>

#include <fmt/format.h>

namespace zrk::identity {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Built-in type numbers of the serialisation.
enum BuiltIn : std::int64_t {
  kBool = 1,
  kInt = 2,
  kUint = 3,
  kFloat = 4,
  kByteSlice = 5,
  kString = 6,
  kComplex = 7,
  kInterface = 8,
};

constexpr std::int64_t kRecordTypeId = 64;
constexpr std::int64_t kTimeTypeId = 65;
constexpr std::size_t kMaxTypes = 256;
constexpr int kMaxDepth = 16;

base::Error codecError(std::string text) { return base::Error("seed codec: " + text, {base::Kind::InvalidInput}); }

// ---- writing ----

void putUint(Bytes& out, std::uint64_t value) {
  if (value < 128) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  std::uint8_t big[8];
  int count = 0;
  for (std::uint64_t v = value; v != 0; v >>= 8) big[count++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(256 - count));
  for (int i = count - 1; i >= 0; --i) out.push_back(big[i]);
}

void putInt(Bytes& out, std::int64_t value) {
  std::uint64_t u = value < 0 ? (static_cast<std::uint64_t>(~value) << 1) | 1 : static_cast<std::uint64_t>(value) << 1;
  putUint(out, u);
}

void putBytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  putUint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void putString(Bytes& out, std::string_view text) {
  putUint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// CommonType {Name, Id} as a nested record.
void putCommonType(Bytes& out, std::string_view name, std::int64_t id) {
  out.push_back(0x01);
  putString(out, name);
  out.push_back(0x01);
  putInt(out, id);
  out.push_back(0x00);
}

void putMessage(Bytes& out, const Bytes& body) {
  putUint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

struct FieldDef {
  std::string_view name;
  std::int64_t type;
};

// A type definition of a record: wire type variant "record" (field 2) with CommonType and the
// field list.
Bytes recordDefinition(std::string_view name, std::int64_t id, std::span<const FieldDef> fields) {
  Bytes body;
  putInt(body, -id);
  body.push_back(0x03);  // field 2 of the wire type: a record
  body.push_back(0x01);  // field 0: CommonType
  putCommonType(body, name, id);
  body.push_back(0x01);  // field 1: the field list
  putUint(body, fields.size());
  for (const auto& field : fields) {
    body.push_back(0x01);
    putString(body, field.name);
    body.push_back(0x01);
    putInt(body, field.type);
    body.push_back(0x00);
  }
  body.push_back(0x00);  // end of the record type
  body.push_back(0x00);  // end of the wire type
  return body;
}

// A type definition of a self-encoded type: wire type variant field 4.
Bytes selfEncodedDefinition(std::string_view name, std::int64_t id) {
  Bytes body;
  putInt(body, -id);
  body.push_back(0x05);  // field 4 of the wire type
  body.push_back(0x01);  // field 0: CommonType
  putCommonType(body, name, id);
  body.push_back(0x00);
  body.push_back(0x00);
  return body;
}

// A record value whose fields are given in order as byte strings; empty ones are left out.
Bytes recordValue(std::int64_t id, std::span<const Bytes* const> fields) {
  Bytes body;
  putInt(body, id);
  int previous = -1;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    if (fields[i]->empty()) continue;
    putUint(body, static_cast<std::uint64_t>(i - previous));
    putBytes(body, *fields[i]);
    previous = i;
  }
  body.push_back(0x00);
  return body;
}

// ---- reading ----

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t remaining() const { return data_.size() - pos_; }

  base::Result<std::uint8_t> byte() {
    if (pos_ >= data_.size()) return base::fail(codecError("unexpected end of data"));
    return data_[pos_++];
  }

  base::Result<std::uint64_t> uint() {
    auto first = byte();
    if (!first) return base::fail(first.error());
    if (*first < 128) return *first;
    std::size_t count = 256 - *first;
    if (count > 8) return base::fail(codecError("unsigned integer out of range"));
    if (count > remaining()) return base::fail(codecError("unexpected end of data"));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | data_[pos_++];
    return value;
  }

  base::Result<std::int64_t> sint() {
    auto u = uint();
    if (!u) return base::fail(u.error());
    return (*u & 1) ? static_cast<std::int64_t>(~(*u >> 1)) : static_cast<std::int64_t>(*u >> 1);
  }

  // A length that must fit into the bytes that remain.
  base::Result<std::size_t> length(std::string_view what) {
    auto n = uint();
    if (!n) return base::fail(n.error());
    if (*n > remaining()) {
      return base::fail(codecError(fmt::format("{} {} exceeds the {} bytes left", what, *n, remaining())));
    }
    return static_cast<std::size_t>(*n);
  }

  base::Result<std::span<const std::uint8_t>> take(std::size_t count) {
    if (count > remaining()) return base::fail(codecError("unexpected end of data"));
    auto out = data_.subspan(pos_, count);
    pos_ += count;
    return out;
  }

  base::Result<Bytes> bytes(std::string_view what) {
    auto n = length(what);
    if (!n) return base::fail(n.error());
    auto span = take(*n);
    if (!span) return base::fail(span.error());
    return Bytes(span->begin(), span->end());
  }

  base::Result<std::string> text(std::string_view what) {
    auto b = bytes(what);
    if (!b) return base::fail(b.error());
    return std::string(b->begin(), b->end());
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Walks the fields of a record: the handler gets each field number and reads its value.
template <typename Handler>
base::Result<void> readFields(Reader& in, Handler&& handler) {
  std::int64_t field = -1;
  for (;;) {
    auto delta = in.uint();
    if (!delta) return base::fail(delta.error());
    if (*delta == 0) return {};
    if (*delta > 1024) return base::fail(codecError("field number out of range"));
    field += static_cast<std::int64_t>(*delta);
    if (auto ok = handler(field); !ok) return ok;
  }
}

enum class Variant { Array, Slice, Record, Map, SelfEncoded };

struct TypeDef {
  Variant variant = Variant::Record;
  std::string name;
  std::vector<std::pair<std::string, std::int64_t>> fields;  // Record
  std::int64_t elem = 0;                                     // Array, Slice, Map
  std::int64_t key = 0;                                      // Map
  std::int64_t length = 0;                                   // Array
};

base::Error unknownField(std::string_view in, std::int64_t field) {
  return codecError(fmt::format("unknown field {} in {}", field, in));
}

base::Result<void> readCommonType(Reader& in, TypeDef& def) {
  return readFields(in, [&](std::int64_t field) -> base::Result<void> {
    if (field == 0) {
      auto name = in.text("length of the type name");
      if (!name) return base::fail(name.error());
      def.name = std::move(*name);
      return {};
    }
    if (field == 1) {
      auto id = in.sint();
      if (!id) return base::fail(id.error());
      return {};
    }
    return base::fail(unknownField("common type", field));
  });
}

base::Result<void> readTypeIdInto(Reader& in, std::int64_t& target) {
  auto id = in.sint();
  if (!id) return base::fail(id.error());
  target = *id;
  return {};
}

base::Result<void> readFieldList(Reader& in, TypeDef& def) {
  auto count = in.length("field count");
  if (!count) return base::fail(count.error());
  for (std::size_t i = 0; i < *count; ++i) {
    std::string name;
    std::int64_t type = 0;
    auto ok = readFields(in, [&](std::int64_t field) -> base::Result<void> {
      if (field == 0) {
        auto text = in.text("length of a field name");
        if (!text) return base::fail(text.error());
        name = std::move(*text);
        return {};
      }
      if (field == 1) return readTypeIdInto(in, type);
      return base::fail(unknownField("field type", field));
    });
    if (!ok) return base::fail(ok.error());
    def.fields.emplace_back(std::move(name), type);
  }
  return {};
}

// The content of a type-definition message (after its type number).
base::Result<TypeDef> readWireType(Reader& in) {
  TypeDef def;
  int variants = 0;
  auto ok = readFields(in, [&](std::int64_t variant) -> base::Result<void> {
    ++variants;
    switch (variant) {
      case 0:
        def.variant = Variant::Array;
        return readFields(in, [&](std::int64_t field) -> base::Result<void> {
          if (field == 0) return readCommonType(in, def);
          if (field == 1) return readTypeIdInto(in, def.elem);
          if (field == 2) return readTypeIdInto(in, def.length);
          return base::fail(unknownField("array type", field));
        });
      case 1:
        def.variant = Variant::Slice;
        return readFields(in, [&](std::int64_t field) -> base::Result<void> {
          if (field == 0) return readCommonType(in, def);
          if (field == 1) return readTypeIdInto(in, def.elem);
          return base::fail(unknownField("slice type", field));
        });
      case 2:
        def.variant = Variant::Record;
        return readFields(in, [&](std::int64_t field) -> base::Result<void> {
          if (field == 0) return readCommonType(in, def);
          if (field == 1) return readFieldList(in, def);
          return base::fail(unknownField("record type", field));
        });
      case 3:
        def.variant = Variant::Map;
        return readFields(in, [&](std::int64_t field) -> base::Result<void> {
          if (field == 0) return readCommonType(in, def);
          if (field == 1) return readTypeIdInto(in, def.key);
          if (field == 2) return readTypeIdInto(in, def.elem);
          return base::fail(unknownField("map type", field));
        });
      case 4:
      case 5:
      case 6:
        def.variant = Variant::SelfEncoded;
        return readFields(in, [&](std::int64_t field) -> base::Result<void> {
          if (field == 0) return readCommonType(in, def);
          return base::fail(unknownField("self-encoded type", field));
        });
      default:
        return base::fail(unknownField("type definition", variant));
    }
  });
  if (!ok) return base::fail(ok.error());
  if (variants != 1) return base::fail(codecError("type definition without exactly one variant"));
  return def;
}

// What a top-level field of the record held.
struct FieldValue {
  enum class Kind { Bytes, Text, SelfEncoded, Other } kind = Kind::Other;
  Bytes bytes;
};

using Types = std::map<std::int64_t, TypeDef>;

base::Result<void> skipValue(Reader& in, const Types& types, std::int64_t type, int depth);

base::Result<void> skipRecord(Reader& in, const Types& types, const TypeDef& def, int depth) {
  return readFields(in, [&](std::int64_t field) -> base::Result<void> {
    if (field >= static_cast<std::int64_t>(def.fields.size())) return base::fail(codecError("field number out of range"));
    return skipValue(in, types, def.fields[static_cast<std::size_t>(field)].second, depth + 1);
  });
}

base::Result<void> skipElements(Reader& in, const Types& types, std::int64_t elem, std::size_t count, int depth) {
  for (std::size_t i = 0; i < count; ++i) {
    if (auto ok = skipValue(in, types, elem, depth + 1); !ok) return ok;
  }
  return {};
}

base::Result<void> skipValue(Reader& in, const Types& types, std::int64_t type, int depth) {
  if (depth > kMaxDepth) return base::fail(codecError("values nested too deeply"));
  switch (type) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat: {
      auto v = in.uint();
      return v ? base::Result<void>() : base::fail(v.error());
    }
    case kComplex: {
      for (int i = 0; i < 2; ++i) {
        if (auto v = in.uint(); !v) return base::fail(v.error());
      }
      return {};
    }
    case kByteSlice:
    case kString: {
      auto b = in.length("length of a byte string");
      if (!b) return base::fail(b.error());
      auto s = in.take(*b);
      return s ? base::Result<void>() : base::fail(s.error());
    }
    case kInterface: {
      auto name = in.length("length of an interface name");
      if (!name) return base::fail(name.error());
      if (auto s = in.take(*name); !s) return base::fail(s.error());
      if (*name == 0) return {};
      if (auto id = in.sint(); !id) return base::fail(id.error());
      auto count = in.length("length of an interface value");
      if (!count) return base::fail(count.error());
      auto s = in.take(*count);
      return s ? base::Result<void>() : base::fail(s.error());
    }
    default:
      break;
  }
  auto found = types.find(type);
  if (found == types.end()) return base::fail(codecError(fmt::format("undefined type {}", type)));
  const TypeDef& def = found->second;
  switch (def.variant) {
    case Variant::Record:
      return skipRecord(in, types, def, depth);
    case Variant::SelfEncoded: {
      auto b = in.length("length of an encoded value");
      if (!b) return base::fail(b.error());
      auto s = in.take(*b);
      return s ? base::Result<void>() : base::fail(s.error());
    }
    case Variant::Slice:
    case Variant::Array: {
      auto count = in.length("element count");
      if (!count) return base::fail(count.error());
      return skipElements(in, types, def.elem, *count, depth);
    }
    case Variant::Map: {
      auto count = in.length("element count");
      if (!count) return base::fail(count.error());
      for (std::size_t i = 0; i < *count; ++i) {
        if (auto ok = skipValue(in, types, def.key, depth + 1); !ok) return ok;
        if (auto ok = skipValue(in, types, def.elem, depth + 1); !ok) return ok;
      }
      return {};
    }
  }
  return base::fail(codecError("unknown type variant"));
}

// Reads the top-level fields of the record value: byte strings, texts and self-encoded
// values are kept by field name; any other field is skipped and marked as such.
base::Result<std::map<std::string, FieldValue>> readRecordValue(Reader& in, const Types& types, const TypeDef& def) {
  std::map<std::string, FieldValue> values;
  auto ok = readFields(in, [&](std::int64_t field) -> base::Result<void> {
    if (field >= static_cast<std::int64_t>(def.fields.size())) return base::fail(codecError("field number out of range"));
    const auto& [name, type] = def.fields[static_cast<std::size_t>(field)];
    FieldValue value;
    auto found = types.find(type);
    bool selfEncoded = found != types.end() && found->second.variant == Variant::SelfEncoded;
    if (type == kByteSlice || type == kString || selfEncoded) {
      auto bytes = in.bytes("length of field " + name);
      if (!bytes) return base::fail(bytes.error());
      value.bytes = std::move(*bytes);
      value.kind = type == kByteSlice ? FieldValue::Kind::Bytes
                   : type == kString  ? FieldValue::Kind::Text
                                      : FieldValue::Kind::SelfEncoded;
    } else if (auto skipped = skipValue(in, types, type, 1); !skipped) {
      return skipped;
    }
    values[name] = std::move(value);
    return {};
  });
  if (!ok) return base::fail(ok.error());
  return values;
}

// The record's field names and types and the fields of its value.
struct DecodedRecord {
  TypeDef type;
  std::map<std::string, FieldValue::Kind> declared;  // the kind of each field of the type
  std::map<std::string, FieldValue> values;
};

FieldValue::Kind declaredKind(const Types& types, std::int64_t type) {
  if (type == kByteSlice) return FieldValue::Kind::Bytes;
  if (type == kString) return FieldValue::Kind::Text;
  auto found = types.find(type);
  if (found != types.end() && found->second.variant == Variant::SelfEncoded) return FieldValue::Kind::SelfEncoded;
  return FieldValue::Kind::Other;
}

base::Result<DecodedRecord> decodeRecord(std::span<const std::uint8_t> data) {
  Reader stream(data);
  Types types;
  while (stream.remaining() > 0) {
    auto count = stream.length("message length");
    if (!count) return base::fail(count.error());
    if (*count == 0) return base::fail(codecError("empty message"));
    auto body = stream.take(*count);
    if (!body) return base::fail(body.error());
    Reader message(*body);
    auto id = message.sint();
    if (!id) return base::fail(id.error());
    if (*id < 0) {
      if (*id == std::numeric_limits<std::int64_t>::min()) return base::fail(codecError("type number out of range"));
      std::int64_t defined = -*id;
      if (defined <= kInterface) {
        return base::fail(codecError(fmt::format("definition of the built-in type {}", defined)));
      }
      if (types.contains(defined)) return base::fail(codecError(fmt::format("duplicate type {}", defined)));
      if (types.size() >= kMaxTypes) return base::fail(codecError("too many type definitions"));
      auto def = readWireType(message);
      if (!def) return base::fail(def.error());
      if (message.remaining() != 0) return base::fail(codecError("extra data in a type definition"));
      types.emplace(defined, std::move(*def));
      continue;
    }
    auto found = types.find(*id);
    if (found == types.end() || found->second.variant != Variant::Record) {
      return base::fail(codecError(fmt::format("value of type {} is no record", *id)));
    }
    auto values = readRecordValue(message, types, found->second);
    if (!values) return base::fail(values.error());
    if (message.remaining() != 0) return base::fail(codecError("extra data after the record"));
    DecodedRecord record{found->second, {}, std::move(*values)};
    for (const auto& [name, type] : record.type.fields) record.declared[name] = declaredKind(types, type);
    return record;
  }
  return base::fail(codecError("no record in the data"));
}

std::string_view kindName(FieldValue::Kind kind) {
  switch (kind) {
    case FieldValue::Kind::Bytes: return "byte string";
    case FieldValue::Kind::Text: return "text";
    case FieldValue::Kind::SelfEncoded: return "encoded value";
    case FieldValue::Kind::Other: break;
  }
  return "other value";
}

// Matches the local field `name` of kind `kind` against the stream's record.
base::Result<const FieldValue*> fieldOf(const DecodedRecord& record, const std::string& name, FieldValue::Kind kind) {
  auto declared = record.declared.find(name);
  if (declared == record.declared.end()) return static_cast<const FieldValue*>(nullptr);
  if (declared->second != kind) return base::fail(codecError(fmt::format("field {} is no {}", name, kindName(kind))));
  auto value = record.values.find(name);
  if (value == record.values.end()) return static_cast<const FieldValue*>(nullptr);
  return &value->second;
}

// Fields by name: at least one must match, as a record sharing no field with the local one
// is another record altogether.
base::Result<void> requireCommonField(const DecodedRecord& record, std::initializer_list<std::string_view> names) {
  for (const auto& [fieldName, type] : record.type.fields) {
    for (auto name : names) {
      if (fieldName == name) return {};
    }
  }
  return base::fail(codecError(fmt::format("no fields of record {} match", record.type.name)));
}

}  // namespace

base::Result<Bytes> encodeSeed(const SeedRecord& record) {
  Bytes created;
  if (record.Created) {
    auto binary = record.Created->marshalBinary();
    if (!binary) return base::fail(binary.error());
    created = std::move(*binary);
  }
  static constexpr FieldDef kFields[] = {
      {"Version", kString}, {"Data", kByteSlice}, {"Created", kTimeTypeId}, {"Signature", kByteSlice}};
  Bytes out;
  putMessage(out, recordDefinition("seed", kRecordTypeId, kFields));
  putMessage(out, selfEncodedDefinition("Time", kTimeTypeId));
  Bytes version(record.Version.begin(), record.Version.end());
  const Bytes* fields[] = {&version, &record.Data, &created, &record.Signature};
  putMessage(out, recordValue(kRecordTypeId, fields));
  return out;
}

Bytes encodeSeedV0(const SeedRecordV0& record) {
  static constexpr FieldDef kFields[] = {{"Data", kByteSlice}, {"Signature", kByteSlice}};
  Bytes out;
  putMessage(out, recordDefinition("seedV0", kRecordTypeId, kFields));
  const Bytes* fields[] = {&record.Data, &record.Signature};
  putMessage(out, recordValue(kRecordTypeId, fields));
  return out;
}

base::Result<SeedRecord> decodeSeed(std::span<const std::uint8_t> data) {
  auto record = decodeRecord(data);
  if (!record) return base::fail(record.error());
  if (auto ok = requireCommonField(*record, {"Version", "Data", "Created", "Signature"}); !ok) return base::fail(ok.error());
  SeedRecord seed;
  auto version = fieldOf(*record, "Version", FieldValue::Kind::Text);
  auto bytes = fieldOf(*record, "Data", FieldValue::Kind::Bytes);
  auto created = fieldOf(*record, "Created", FieldValue::Kind::SelfEncoded);
  auto signature = fieldOf(*record, "Signature", FieldValue::Kind::Bytes);
  for (const auto* field : {&version, &bytes, &created, &signature}) {
    if (!*field) return base::fail((*field).error());
  }
  if (*version) seed.Version.assign((*version)->bytes.begin(), (*version)->bytes.end());
  if (*bytes) seed.Data = (*bytes)->bytes;
  if (*signature) seed.Signature = (*signature)->bytes;
  if (*created) {
    auto time = BinaryTime::unmarshalBinary((*created)->bytes);
    if (!time) return base::fail(time.error());
    seed.Created = *time;
  }
  return seed;
}

base::Result<SeedRecordV0> decodeSeedV0(std::span<const std::uint8_t> data) {
  auto record = decodeRecord(data);
  if (!record) return base::fail(record.error());
  if (auto ok = requireCommonField(*record, {"Data", "Signature"}); !ok) return base::fail(ok.error());
  SeedRecordV0 seed;
  auto bytes = fieldOf(*record, "Data", FieldValue::Kind::Bytes);
  if (!bytes) return base::fail(bytes.error());
  auto signature = fieldOf(*record, "Signature", FieldValue::Kind::Bytes);
  if (!signature) return base::fail(signature.error());
  if (*bytes) seed.Data = (*bytes)->bytes;
  if (*signature) seed.Signature = (*signature)->bytes;
  return seed;
}

}  // namespace zrk::identity
