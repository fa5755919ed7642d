#include "telemetry/envelope.h"


#include <fmt/format.h>

namespace zrk::telemetry {
namespace {

// Field limits of the ingestion endpoint.
constexpr std::size_t kMaxEnvelopeName = 1024;
constexpr std::size_t kMaxEventName = 512;
constexpr std::size_t kMaxPropertyKey = 150;
constexpr std::size_t kMaxPropertyValue = 8192;
constexpr std::size_t kMaxMessage = 32768;
// The messages of a cause chain together stay below this, so that the item stays well below
// the endpoint's 64 KB; the outermost entry always goes in.
constexpr std::size_t kMaxChainMessages = 40000;

std::string keyWithoutDashes(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c != '-') out += c;
  }
  return out;
}

nlohmann::json propertiesJson(const Properties& properties) {
  auto out = nlohmann::json::object();
  for (const auto& [key, value] : properties) {
    out[truncateUtf8(key, kMaxPropertyKey)] = truncateUtf8(value, kMaxPropertyValue);
  }
  return out;
}

nlohmann::json envelope(const EnvelopeContext& context, std::string_view kind, std::string_view baseType,
                        nlohmann::json baseData, std::chrono::system_clock::time_point time) {
  auto tags = nlohmann::json::object();
  for (const auto& [key, value] : context.tags) tags[key] = value;
  tags[std::string(kSdkVersionTag)] = kSdkVersion;
  return {
      {"ver", 1},
      {"name", truncateUtf8(fmt::format("Microsoft.ApplicationInsights.{}.{}",
                                        keyWithoutDashes(context.instrumentationKey), kind),
                            kMaxEnvelopeName)},
      {"time", formatItemTime(time)},
      {"sampleRate", 100.0},
      {"iKey", context.instrumentationKey},
      {"tags", std::move(tags)},
      {"data", {{"baseType", baseType}, {"baseData", std::move(baseData)}}},
  };
}

}  // namespace

std::string truncateUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Step back over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string formatItemTime(std::chrono::system_clock::time_point time) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const auto seconds = millis / 1000;
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  const std::chrono::year_month_day date(days);
  const auto rest = std::chrono::hh_mm_ss(std::chrono::seconds(seconds) - days.time_since_epoch());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), rest.hours().count(),
                     rest.minutes().count(), rest.seconds().count(), millis % 1000);
}

nlohmann::json eventEnvelope(const EnvelopeContext& context, std::string_view name, const Properties& properties,
                             std::chrono::system_clock::time_point time) {
  nlohmann::json baseData = {
      {"ver", 2},
      {"name", truncateUtf8(name, kMaxEventName)},
      {"properties", propertiesJson(properties)},
  };
  return envelope(context, "Event", "EventData", std::move(baseData), time);
}

nlohmann::json exceptionEnvelope(const EnvelopeContext& context, const base::Error& error,
                                 const Properties& properties, std::chrono::system_clock::time_point time) {
  auto exceptions = nlohmann::json::array();
  int id = 1;
  std::size_t messageBytes = 0;
  for (const base::Error* level = &error; level; level = level->cause(), ++id) {
    // Each level's text holds its causes' texts, so the outermost entry alone tells it all.
    std::string message = truncateUtf8(level->text(), kMaxMessage);
    messageBytes += message.size();
    if (id > 1 && messageBytes > kMaxChainMessages) break;
    // The endpoint refuses an empty message.
    if (message.empty()) message = "(no message)";
    exceptions.push_back(nlohmann::json{
        {"id", id},
        {"outerId", id - 1},  // 0 for the outermost
        {"typeName", "zrk::base::Error"},
        {"message", std::move(message)},
        {"hasFullStack", false},
        {"stack", ""},
    });
  }
  nlohmann::json baseData = {
      {"ver", 2},
      {"exceptions", std::move(exceptions)},
      {"severityLevel", static_cast<int>(SeverityLevel::Error)},
      {"properties", propertiesJson(properties)},
  };
  return envelope(context, "Exception", "ExceptionData", std::move(baseData), time);
}

}  // namespace zrk::telemetry
