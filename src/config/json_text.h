#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zrk::config {

// Writes `value` as JSON text: objects keep their key order; "<", ">" and "&" become \u003c,
// \u003e and \u0026, U+2028 and U+2029 are escaped, invalid UTF-8 becomes \ufffd.
// Indented: one tab per level, ": " after keys, "[]" and "{}" for empty containers, no line
// break at the end. Compact: no white space at all.
std::string WriteIndentedJson(const nlohmann::ordered_json& value);
std::string WriteCompactJson(const nlohmann::ordered_json& value);

// `text` as a JSON string literal with the escapes above.
std::string QuoteJsonString(std::string_view text);

}  // namespace zrk::config
