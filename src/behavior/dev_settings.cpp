#include "behavior/dev_settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "behavior/local_time.h"
#include "platform/environment.h"
#include "global/utf8_path.h"

namespace zrk::behavior {
namespace {

constexpr std::array<DevSettingRule, 15> kRules{{
    {kSkipClientAuthentication, true, true},
    {kSkipPVSAuthentication, true, true},
    {kPrintMemStats, true, true},
    {kUseEmbeddedDevCertificate, true, true},
    {kUseRevokedTestCertificate, true, true},
    {kSkipUpdate, true, true},
    {kLocalUpdateDir, true, false},
    {kVrixBackendRenewalInterval, true, false},
    {kUseNIRALocalBackend, true, true},
    {kUseVRIXDevBackend, true, true},
    {kUseLocalIdp, true, true},
    {kDevAbrechnungsstrecke, false, true},
    {kMaintenance, false, true},
    {kSkipFachServiceStart, false, true},
    {kDateTimeNow, false, false},
}};

constexpr std::array<DescriptiveSettingName, 3> kDescriptiveNames{{
    {"SkipClientAuthentication", kSkipClientAuthentication},
    {"SkipPVSAuthentication", kSkipPVSAuthentication},
    {"UseRevokedTestCertificate", kUseRevokedTestCertificate},
}};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

base::Error invalidSetting(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

base::Result<void> validateLocalUpdateDir(const std::string& value) {
  std::error_code ec;
  const auto status = std::filesystem::status(global::pathOfUtf8(value), ec);
  if (ec || !std::filesystem::exists(status)) {
    base::Error cause(fmt::format("stat {}: {}", value,
                                  ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message()),
                      {base::Kind::NotExist});
    return base::fail(
        base::wrapAs(fmt::format("ungüliger Wert für DevSetting '{}': {}", kLocalUpdateDir, cause.text()), cause));
  }
  if (!std::filesystem::is_directory(status)) {
    return base::fail(invalidSetting(fmt::format("ungüliger Wert für DevSetting '{}': ist kein Verzeichnis", kLocalUpdateDir)));
  }
  return {};
}

}  // namespace

const std::array<DevSettingRule, 15>& DevSettingRules() { return kRules; }

const std::array<DescriptiveSettingName, 3>& DescriptiveSettingNames() { return kDescriptiveNames; }

std::optional<std::string_view> SettingForDescriptiveName(std::string_view descriptive) {
  for (const auto& entry : kDescriptiveNames) {
    if (entry.descriptive == descriptive) return entry.setting;
  }
  return std::nullopt;
}

ParsedEnvFlag ParseEnvFlag(std::string_view text) {
  ParsedEnvFlag result;
  int faulty = 0;
  std::string_view rest = base::trimSpace(text);
  while (true) {
    const std::size_t end = rest.find(';');
    const std::string_view part = rest.substr(0, end);
    const std::size_t equals = part.find('=');
    if (equals == 0) {
      ++faulty;
    } else if (equals != std::string_view::npos) {
      result.settings.insert_or_assign(std::string(part.substr(0, equals)), std::string(part.substr(equals + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (faulty == 1) {
    result.error = invalidSetting("1 fehlerhafter Wert");
  } else if (faulty > 1) {
    result.error = invalidSetting(fmt::format("{} fehlerhafte Werte", faulty));
  }
  return result;
}

DevSettings DevSettingsFromEnv() {
  DevSettings settings;
  for (const auto& rule : kRules) {
    if (!rule.readFromEnvironment) continue;
    if (auto value = platform::getEnv(rule.name); value && !value->empty()) {
      settings.insert_or_assign(std::string(rule.name), std::move(*value));
    }
  }
  return settings;
}

base::Result<void> ValidateDevSettings(const DevSettings& settings) {
  if (settings.empty()) return {};
  if (auto dir = settings.find(kLocalUpdateDir); dir != settings.end()) {
    if (auto valid = validateLocalUpdateDir(dir->second); !valid) return valid;
  }
  if (auto now = settings.find(kDateTimeNow); now != settings.end() && !now->second.empty()) {
    if (auto parsed = ParseLocalDateTime(now->second); !parsed) {
      return base::fail(base::wrapAs(
          fmt::format("ungüliger Wert für DevSetting '{}': {} ", kDateTimeNow, parsed.error().text()), parsed.error()));
    }
  }
  for (const auto& rule : kRules) {
    if (!rule.boolean) continue;
    auto entry = settings.find(rule.name);
    if (entry == settings.end()) continue;
    if (!equalsIgnoringCase(entry->second, "true") && !equalsIgnoringCase(entry->second, "false")) {
      return base::fail(
          invalidSetting(fmt::format("ungüliger Wert für DevSetting '{}': erwarte 'true' oder 'false'", rule.name)));
    }
  }
  return {};
}

}  // namespace zrk::behavior
