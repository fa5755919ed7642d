#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace zrk::behavior {

// Developer settings: "ZRK_"-prefixed names mapped to text values. They tune the suite's
// service; the installer only carries, validates and writes them.
using DevSettings = std::map<std::string, std::string, std::less<>>;

// The names of the developer settings known to the suite.
inline constexpr std::string_view kSkipClientAuthentication = "ZRK_7c01d4e8f2a6b39d5e0c81f47a2b6d93";
inline constexpr std::string_view kSkipPVSAuthentication = "ZRK_Q3xmaLRtN0b4YkpwZ2hjcXNsdT9vQmFr";
inline constexpr std::string_view kPrintMemStats = "ZRK_PrintMemStats";
inline constexpr std::string_view kUseEmbeddedDevCertificate = "ZRK_VerwendeEingebettetesEntwicklungsZertifikat";
inline constexpr std::string_view kUseRevokedTestCertificate = "ZRK_9e4d01fa3b7c62jda5e8h0c41b97f2e6";
inline constexpr std::string_view kSkipUpdate = "ZRK_SkipUpdate";
inline constexpr std::string_view kLocalUpdateDir = "ZRK_LocalUpdateDir";
inline constexpr std::string_view kVrixBackendRenewalInterval = "ZRK_VrixBackendRenewalInterval";
inline constexpr std::string_view kUseNIRALocalBackend = "ZRK_UseNIRALocalBackend";
inline constexpr std::string_view kUseVRIXDevBackend = "ZRK_UseVRIXDevBackend";
inline constexpr std::string_view kUseLocalIdp = "ZRK_UseLocalIdp";
inline constexpr std::string_view kDevAbrechnungsstrecke = "ZRK_DevAbrechnungsstrecke";
inline constexpr std::string_view kMaintenance = "ZRK_Maintenance";
inline constexpr std::string_view kSkipFachServiceStart = "ZRK_SkipFachServiceStart";
inline constexpr std::string_view kDateTimeNow = "ZRK_DateTimeNow";

// One row of the table of known settings.
struct DevSettingRule {
  std::string_view name;
  bool readFromEnvironment;  // taken over by DevSettingsFromEnv
  bool boolean;              // must be "true" or "false" (any letter case)
};

// Every known setting, in the order in which they are read and validated.
const std::array<DevSettingRule, 15>& DevSettingRules();

// The descriptive names of the three obscure settings, in this order:
// "SkipClientAuthentication", "SkipPVSAuthentication", "UseRevokedTestCertificate".
struct DescriptiveSettingName {
  std::string_view descriptive;
  std::string_view setting;
};
const std::array<DescriptiveSettingName, 3>& DescriptiveSettingNames();
// The setting name behind a descriptive name, or nothing.
std::optional<std::string_view> SettingForDescriptiveName(std::string_view descriptive);

// The result of ParseEnvFlag: the settings always, and an error when parts were faulty.
struct ParsedEnvFlag {
  DevSettings settings;
  std::optional<base::Error> error;
};

// Parses the value of the command-line option for environment settings,
// "variable=wert;variable2=wert2". The text is trimmed at both ends and split at ";"; a part
// without "=" is skipped, a part with an empty name is counted as faulty; names and values are
// not trimmed; a later part of the same name wins. Faulty parts give "1 fehlerhafter Wert" or
// "<n> fehlerhafte Werte"; the parsed settings are returned all the same.
ParsedEnvFlag ParseEnvFlag(std::string_view text);

// The settings found in the process environment: every setting marked readFromEnvironment
// whose variable is set to a non-empty value.
DevSettings DevSettingsFromEnv();

// Checks the known settings (nothing to check in an empty map), first failure wins:
// "ZRK_LocalUpdateDir" must name an existing folder, "ZRK_DateTimeNow" (when not empty) must
// be a local point in time, the boolean settings must be "true" or "false". Messages:
// "ungüliger Wert für DevSetting '<name>': ..." as the rules state them.
base::Result<void> ValidateDevSettings(const DevSettings& settings);

}  // namespace zrk::behavior
