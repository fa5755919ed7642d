#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "behavior/dev_settings.h"

namespace zrk::config {

// An unsigned 16-bit TCP port.
using PortNumber = std::uint16_t;

// The configuration file and its schema, both in the configuration folder.
inline constexpr std::string_view kConfigFileName = "zrk_config.json";
inline constexpr std::string_view kSchemaFileName = "zrk_config.schema.json";

// One module service of the suite. JSON keys in field order: "Name", "Port",
// "ExecutableName", "Path" (omitted when empty).
struct ServiceMetaInfo {
  std::string Name;            // "KTS", "DRX", "WOT", "GUI"
  PortNumber Port = 0;         // the module's local port
  std::string ExecutableName;  // "QuenzRZ.ZRK.<Name>.Service"
  std::string Path;            // folder of the executable, relative to the installation folder

  bool operator==(const ServiceMetaInfo&) const = default;
};

// The installer's view of "zrk_config.json". A default-constructed record holds the defaults
// that every new configuration starts from. JSON keys in field order; "ProxyURL",
// "DisableInternalHTTPS" and "DevSettings" are omitted when empty.
struct ShellConfiguration {
  std::string InstallPath;                  // "AppInstallPath"
  bool IstTestsystem = false;               // "IstTestsystem"
  std::int64_t BackendTimeoutSeconds = 600; // "BackendTimeoutSeconds"
  std::int64_t LogLevel = 1;                // "LogLevel", 0 to 2
  std::string LogDirectory = ".";           // "LogDirectory"
  PortNumber FrontendPort = 22220;          // "FrontendPort"
  PortNumber FrontendTLSPort = 22225;       // "FrontendTLSPort"
  PortNumber BackendPort = 22230;           // "BackendPort"; module ports derive from it
  std::string DatabaseDirectory = "Database";  // "DatabaseDirectory"
  std::string TelemetryEndDate;             // "TelemetryEndDate", local "2026-09-10T07:39:18"
  std::string ProxyURL;                     // "ProxyURL"
  bool DisableInternalHTTPS = false;        // "DisableInternalHTTPS"
  std::vector<ServiceMetaInfo> ServiceMetaInfos;  // "ServiceMetaInfos", written as [] when empty
  behavior::DevSettings DevSettings;        // "DevSettings"

  bool operator==(const ShellConfiguration&) const = default;

  // ValidateConfigValues, then behavior::ValidateDevSettings; the first error is wrapped as
  // "ungültige Konfigurationsdatei: <error>".
  base::Result<void> ValidateConfig() const;

  // The value rules in order, the first failing one giving its message:
  // "ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen",
  // "ungüliger Wert für BackendPort: muss zwischen 1 und 65535 liegen" (also FrontendPort,
  // FrontendTLSPort and "<module name>-Port" for the first module with port 0),
  // "ungüliger Wert für TelementyEnddate: <parse error>",
  // "ungüliger Wert für AppInstallPath: <CheckInstallPathForm error>" (when not empty).
  base::Result<void> ValidateConfigValues() const;

  // Every port the suite opens (frontend, frontend TLS, backend, each module's) is set and
  // none is used twice: "der <name> <port> ist zugleich der <other name>; ...".
  base::Result<void> CheckPortsDistinct() const;

  // Writes the record as JSON (one tab per level, keys in record order, "<", ">" and "&" as
  // \u003c \u003e \u0026, no trailing line break) with permission 0644, replacing an existing
  // file atomically (temporary file in the same folder, then rename).
  base::Result<void> ToFile(const std::filesystem::path& path) const;

  // Writes the JSON Schema (draft 2020-12) of the record in one line, permission 0644,
  // replacing an existing file atomically.
  base::Result<void> SchemaToFile(const std::filesystem::path& path) const;

  // "TelemetryEndDate" read as a local point in time; an error when it does not parse.
  base::Result<std::chrono::system_clock::time_point> GetParsedTelemetryEndDate() const;
};

// A record of empty values (zero numbers, empty texts and lists): what a failed read leaves.
ShellConfiguration EmptyShellConfiguration();

// Decodes configuration JSON over `start` (keys matched without regard to case, unknown keys
// ignored, developer settings added to those of `start`). Errors: "could not unmarshal JSON:
// <cause>" for malformed or too deeply nested JSON, invalid UTF-8 and values of the wrong type
// or range. No validation.
base::Result<ShellConfiguration> DecodeShellConfiguration(std::string_view text, ShellConfiguration start);

// The JSON text that ToFile writes.
std::string ToJson(const ShellConfiguration& config);
// The schema text that SchemaToFile writes.
std::string SchemaJson();

// Reads `path` into `config`: defaults, then the environment's developer settings, then the
// file's values (keys matched without regard to case, unknown keys ignored, the file's
// developer settings added over the environment's). A read error is returned as it is (its
// kind tags kept); a decoding error gives "could not unmarshal JSON: <error>"; then
// ValidateConfig. A BackendTimeoutSeconds below 1 becomes 600. On every error `config` is
// reset to empty values (not the defaults).
base::Result<void> ReadConfigFromFile(const std::filesystem::path& path, ShellConfiguration& config);

// Appends the modules "KTS", "DRX", "WOT", "GUI" (ports BackendPort + 10, 20, 30, 40, a 16-bit
// sum) that are missing; a present entry (name compared without regard to case) is kept.
void AddDefaultServiceMetaInfos(ShellConfiguration& config);

// Replaces an InstallPath below "%programfiles(x86)%\QUENZ Rechenzentrum AG\QUENZ-Veltrana"
// (exact byte comparison of the beginning) by the default installation folder.
void CorrectLegacyDefaultInstallPath(ShellConfiguration& config);

// Checks the form of the path (CheckInstallPathForm), creates the folder with missing parents
// (0755) and checks it: a mode value below 0755 fails
// with "Nicht ausreichend Rechte für den Installationspfad"; a folder always passes.
base::Result<std::filesystem::path> SetupInstallPath(const std::filesystem::path& path);

// Deletes every entry of `folder` with its whole tree; a missing folder is success. The first
// error is returned.
base::Result<void> RemoveAllFilesFromDir(const std::filesystem::path& folder);

// Moves the folder's "*.xml" files and its "*.log*" files not named in `keep` (case-insensitive)
// into the subfolder ".old", replacing files of the same name there; an empty ".old" is removed
// again. Nothing happens when the matches do not outnumber `keep`.
base::Result<void> MoveOldFiles(const std::filesystem::path& folder, const std::vector<std::string>& keep);

// The names of the options given on the command line (without leading dashes).
using GivenOptions = std::set<std::string, std::less<>>;

// True when the option `name` was given on the command line.
bool IsFlagUsed(const GivenOptions& given, std::string_view name);

}  // namespace zrk::config
