/*
 * Turns parsed JSON into records by means of field tables: DecodeObject walks an object's members,
 * finds the field for each key and calls its decode function, typically a lambda around one of the
 * typed decoders below. A decoder gets the value, a label such as "Record.Field" for error texts
 * and a reference to write to. The first error ends the walk and is passed up, so a failed call
 * may already have changed earlier fields; callers that need all or nothing must decode into a
 * copy.
 */
#include "config/json_decode.h"

#include <algorithm>
#include <limits>

namespace zrk::config::json_decode {
namespace {

// Folds ASCII letters only, independent of the locale: "frontendport" matches "FrontendPort",
// while "Ä" and "ä" stay different.
bool keyMatches(std::string_view key, std::string_view field) {
  return std::ranges::equal(key, field, [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// The JSON kind of a value as the error texts name it; numbers with their text.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number " + value.dump();
    default: return value.type_name();
  }
}

base::Error typeError(const Json& value, std::string_view where, std::string_view type) {
  return base::Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", describe(value), where, type),
                     {base::Kind::InvalidInput});
}

// The integer value of a number without fraction within [low, high].
template <typename T>
base::Result<T> integerIn(const Json& value, std::string_view where, std::string_view type) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned values.
  // Read as int64, 18446744073709551615 would turn into -1; here it is compared as uint64 and
  // refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // A negative number passes on the lower bound alone, since casting it to uint64 would make it
    // huge. For a 16-bit T the lower bound is 0, so -1 is refused.
    if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
        (number < 0 || static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      return static_cast<T>(number);
    }
  }
  // Fractions and exponents arrive as number_float and end here as well, so 8080.0 is no valid
  // port.
  return base::fail(typeError(value, where, type));
}

}  // namespace

base::Result<void> DecodeObject(const Json& value, std::string_view record, std::span<const Field> fields) {
  if (!value.is_object()) {
    return base::fail(base::Error(fmt::format("json: cannot unmarshal {} into value of type {}", describe(value), record),
                                  {base::Kind::InvalidInput}));
  }
  for (const auto& [key, item] : value.items()) {
    // Two keys that differ only in case reach the same field one after the other, in document
    // order; for a plain value the later one wins unless it is null.
    auto field = std::ranges::find_if(fields, [&](const Field& f) { return keyMatches(key, f.key); });
    if (field == fields.end()) continue;
    const std::string where = fmt::format("{}.{}", record, field->key);
    if (auto decoded = field->decode(item, where); !decoded) return decoded;
  }
  return {};
}

base::Result<void> String(const Json& value, std::string_view where, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return base::fail(typeError(value, where, "string"));
  out = value.get<std::string>();
  return {};
}

base::Result<void> Bool(const Json& value, std::string_view where, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return base::fail(typeError(value, where, "bool"));
  out = value.get<bool>();
  return {};
}

base::Result<void> Int64(const Json& value, std::string_view where, std::int64_t& out) {
  if (value.is_null()) return {};
  auto number = integerIn<std::int64_t>(value, where, "int64");
  if (!number) return base::fail(number.error());
  out = *number;
  return {};
}

base::Result<void> Port(const Json& value, std::string_view where, PortNumber& out) {
  if (value.is_null()) return {};
  auto number = integerIn<PortNumber>(value, where, "uint16");
  if (!number) return base::fail(number.error());
  out = *number;
  return {};
}

base::Result<void> ServiceMetaInfos(const Json& value, std::string_view where, std::vector<ServiceMetaInfo>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_array()) return base::fail(typeError(value, where, "[]ServiceMetaInfo"));
  // Collected apart from `out`, so that an error in a later element leaves the caller's list as it
  // was.
  std::vector<ServiceMetaInfo> services;
  for (const auto& item : value) {
    ServiceMetaInfo service;
    // A null element still adds a service, with its initial values.
    if (!item.is_null()) {
      // The table is built anew for each element because its lambdas refer to this `service`.
      const Field fields[] = {
          {"Name", [&](const Json& v, std::string_view w) { return String(v, w, service.Name); }},
          {"Port", [&](const Json& v, std::string_view w) { return Port(v, w, service.Port); }},
          {"ExecutableName", [&](const Json& v, std::string_view w) { return String(v, w, service.ExecutableName); }},
          {"Path", [&](const Json& v, std::string_view w) { return String(v, w, service.Path); }},
      };
      // Errors inside an element read "ServiceMetaInfo.Port" and do not say which element it was.
      if (auto decoded = DecodeObject(item, "ServiceMetaInfo", fields); !decoded) return decoded;
    }
    services.push_back(std::move(service));
  }
  out = std::move(services);
  return {};
}

base::Result<void> Settings(const Json& value, std::string_view where, behavior::DevSettings& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_object()) return base::fail(typeError(value, where, "DevSettings"));
  for (const auto& [key, item] : value.items()) {
    // Null is refused here, unlike in String. The label carries the entry's name, as in
    // "ShellConfiguration.DevSettings[NAME]".
    if (!item.is_string()) return base::fail(typeError(item, fmt::format("{}[{}]", where, key), "string"));
    out.insert_or_assign(key, item.get<std::string>());
  }
  return {};
}

Json EncodeServiceMetaInfos(const std::vector<ServiceMetaInfo>& services) {
  Json list = Json::array();
  for (const auto& service : services) {
    Json item = Json::object();
    item["Name"] = service.Name;
    item["Port"] = service.Port;
    item["ExecutableName"] = service.ExecutableName;
    // An empty path is left out; reading the list back then keeps the service's initial Path.
    if (!service.Path.empty()) item["Path"] = service.Path;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace zrk::config::json_decode
