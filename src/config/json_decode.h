#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "behavior/dev_settings.h"
#include "config/shell_configuration.h"

// Decoding of the configuration file's JSON into records, shared by both views. Keys match
// fields without regard to case, unknown keys are ignored, null leaves a field as it is (a
// list or map becomes empty), and a value of the wrong type or range fails with
// "json: cannot unmarshal <what> into field <Record>.<Field> of type <type>".
namespace zrk::config::json_decode {

using Json = nlohmann::ordered_json;

struct Field {
  std::string_view key;
  std::function<base::Result<void>(const Json& value, std::string_view where)> decode;
};

// Decodes the members of the object `value` into the fields; `record` names the record in
// error texts.
base::Result<void> DecodeObject(const Json& value, std::string_view record, std::span<const Field> fields);

base::Result<void> String(const Json& value, std::string_view where, std::string& out);
base::Result<void> Bool(const Json& value, std::string_view where, bool& out);
base::Result<void> Int64(const Json& value, std::string_view where, std::int64_t& out);
base::Result<void> Port(const Json& value, std::string_view where, PortNumber& out);
base::Result<void> ServiceMetaInfos(const Json& value, std::string_view where, std::vector<ServiceMetaInfo>& out);
// Adds the members to `out`, replacing entries of the same name.
base::Result<void> Settings(const Json& value, std::string_view where, behavior::DevSettings& out);

// The module services as the JSON list that both views write.
Json EncodeServiceMetaInfos(const std::vector<ServiceMetaInfo>& services);

}  // namespace zrk::config::json_decode
