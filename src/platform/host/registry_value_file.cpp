#include "platform/host/registry_value_file.h"

#include <charconv>

namespace zrk::platform::registry::hostfile {
namespace {

constexpr std::string_view kDwordHeader{"\0dword\n", 7};

base::Error invalid(std::string_view why) {
  return base::Error(fmt::format("registry value file: {}", why), {base::Kind::InvalidInput});
}

}  // namespace

std::string encode(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::string(kDwordHeader) + std::to_string(std::get<std::uint32_t>(value));
}

base::Result<Value> decode(std::string_view content) {
  if (content.empty() || content.front() != '\0') return Value(std::string(content));
  if (!content.starts_with(kDwordHeader)) return base::fail(invalid("unknown value type"));
  std::string_view digits = content.substr(kDwordHeader.size());
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return base::fail(invalid("malformed number"));
  std::uint32_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return base::fail(invalid("malformed number"));
  return Value(number);
}

}  // namespace zrk::platform::registry::hostfile
