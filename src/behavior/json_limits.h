#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zrk::behavior {

// The deepest nesting of arrays and objects accepted in JSON from outside.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON from outside with a nesting limit; objects keep their keys in document order.
// Errors (Kind::InvalidInput) carry the parser's text: syntax errors, invalid UTF-8, nesting
// deeper than `maxDepth`. Never throws.
base::Result<nlohmann::ordered_json> ParseLimitedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace zrk::behavior
