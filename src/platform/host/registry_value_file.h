#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

// The content of one value file of the host registry stand-in. A string value (REG_SZ) is
// stored as its bytes, so the files of older stand-ins stay readable; any other type starts
// with a NUL byte, which no string value holds, then its type name and a line end:
// "\0dword\n" followed by the number in decimal.
namespace zrk::platform::registry::hostfile {

using Value = std::variant<std::string, std::uint32_t>;

std::string encode(const Value& value);

// Errors (Kind::InvalidInput): an unknown type name or a number that is not a decimal
// without sign, leading zeros or blanks, or does not fit 32 bits.
base::Result<Value> decode(std::string_view content);

}  // namespace zrk::platform::registry::hostfile
