#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "logging/local_time.h"
#include "logging/logger.h"

namespace zrk::logging {
namespace {

constexpr std::string_view kDefaultTimestampFormat = "%Y-%m-%d %H:%M:%S.%f";
constexpr std::string_view kDefaultLogFormat = "%time% [%level%] [%context%] %msg% %meta%";

// strftime over the local time, with "%f" standing for the three digits of the millisecond.
std::string formatTime(std::string_view layout, std::chrono::system_clock::time_point when) {
  std::string expanded;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] == '%' && i + 1 < layout.size()) {
      if (layout[i + 1] == 'f') {
        expanded += fmt::format("{:03}", fractionOfSecond(when, 3));
        ++i;
        continue;
      }
      expanded += layout[i];
      expanded += layout[++i];
      continue;
    }
    expanded += layout[i];
  }
  const std::tm tm = localTime(when);
  std::string out(expanded.size() * 4 + 64, '\0');
  const std::size_t n = std::strftime(out.data(), out.size(), expanded.c_str(), &tm);
  out.resize(n);
  return out;
}

std::string padLeft(std::string_view text, std::size_t width) {
  std::string out;
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Fills the first occurrence of each placeholder in the template. Only the template is
// searched, so a message or field holding a placeholder's text stays as it is.
std::string fillTemplate(std::string_view layout,
                         const std::array<std::pair<std::string_view, std::string>, 5>& values) {
  struct Slot {
    std::size_t at;
    std::size_t length;
    const std::string* value;
  };
  std::vector<Slot> slots;
  for (const auto& [placeholder, value] : values) {
    const auto at = layout.find(placeholder);
    if (at == std::string_view::npos) continue;
    const bool overlaps = std::any_of(slots.begin(), slots.end(), [&](const Slot& s) {
      return at < s.at + s.length && s.at < at + placeholder.size();
    });
    if (!overlaps) slots.push_back({at, placeholder.size(), &value});
  }
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
  std::string out;
  std::size_t pos = 0;
  for (const auto& slot : slots) {
    out.append(layout.substr(pos, slot.at - pos));
    out += *slot.value;
    pos = slot.at + slot.length;
  }
  out.append(layout.substr(pos));
  return out;
}

}  // namespace

base::Result<std::string> ZrkFormatter::Format(const Record& record) const {
  const std::string_view timeLayout = TimestampFormat.empty() ? kDefaultTimestampFormat : TimestampFormat;
  const std::string_view layout = LogFormat.empty() ? kDefaultLogFormat : LogFormat;

  Fields meta = record.fields;
  std::string context = "missing";
  if (auto it = meta.find("context"); it != meta.end() && it->second.is_string()) {
    context = it->second.get<std::string>();
    meta.erase(it);
  }

  std::string metaText;
  if (!meta.empty()) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : meta) object[key] = value;
    metaText = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  const std::string line = fillTemplate(layout, {{
      {"%time%", formatTime(timeLayout, record.time)},
      {"%level%", padLeft(upper(levelName(record.level)), LevelPadding)},
      {"%context%", padLeft(context, ContextPadding)},
      {"%msg%", record.message},
      {"%meta%", metaText},
  }});
  std::string out(trim(line));
  out += '\n';
  return out;
}

}  // namespace zrk::logging
