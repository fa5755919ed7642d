/*
 * Converts the shell configuration to and from its JSON file, describes that file as a JSON schema
 * and checks the values. Reading starts from a record with initial values and the developer
 * settings of the environment, lays the file's members over it, validates the result and only then
 * hands it to the caller. Writing goes through an ordered JSON tree, so the file's key order is
 * the order of assignment in the encoder. A new member has to be added to the encoder, the
 * decoder's field table and the schema alike.
 */
#include "config/shell_configuration.h"

#include <array>

#include "behavior/json_limits.h"
#include "behavior/local_time.h"
#include "config/config_files.h"
#include "config/install_path_rule.h"
#include "config/json_decode.h"
#include "config/json_text.h"

namespace zrk::config {
namespace {

using json_decode::Field;
using json_decode::Json;

constexpr int kMaxPort = 65535;

base::Error invalidValue(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

// Shared by the single-value check and the check for distinct ports, so a port of 0 is reported
// with the same wording in both.
base::Error portError(std::string_view what) {
  return invalidValue(fmt::format("ungüliger Wert für {}: muss zwischen 1 und {} liegen", what, kMaxPort));
}

// Three members are written only when they differ from empty or false: ProxyURL,
// DisableInternalHTTPS and DevSettings. The others are always present, which is what the schema's
// list of required keys relies on.
Json encode(const ShellConfiguration& c) {
  Json doc = Json::object();
  doc["AppInstallPath"] = c.InstallPath;
  doc["IstTestsystem"] = c.IstTestsystem;
  doc["BackendTimeoutSeconds"] = c.BackendTimeoutSeconds;
  doc["LogLevel"] = c.LogLevel;
  doc["LogDirectory"] = c.LogDirectory;
  doc["FrontendPort"] = c.FrontendPort;
  doc["FrontendTLSPort"] = c.FrontendTLSPort;
  doc["BackendPort"] = c.BackendPort;
  doc["DatabaseDirectory"] = c.DatabaseDirectory;
  doc["TelemetryEndDate"] = c.TelemetryEndDate;
  if (!c.ProxyURL.empty()) doc["ProxyURL"] = c.ProxyURL;
  if (c.DisableInternalHTTPS) doc["DisableInternalHTTPS"] = true;
  doc["ServiceMetaInfos"] = json_decode::EncodeServiceMetaInfos(c.ServiceMetaInfos);
  if (!c.DevSettings.empty()) {
    Json settings = Json::object();
    for (const auto& [name, value] : c.DevSettings) settings[name] = value;
    doc["DevSettings"] = std::move(settings);
  }
  return doc;
}

// Writes straight into `c`, so members that the document does not name keep what they had before.
// After an error `c` may be half filled.
base::Result<void> decode(const Json& doc, ShellConfiguration& c) {
  using namespace json_decode;
  const Field fields[] = {
      {"AppInstallPath", [&](const Json& v, std::string_view w) { return String(v, w, c.InstallPath); }},
      {"IstTestsystem", [&](const Json& v, std::string_view w) { return Bool(v, w, c.IstTestsystem); }},
      {"BackendTimeoutSeconds", [&](const Json& v, std::string_view w) { return Int64(v, w, c.BackendTimeoutSeconds); }},
      {"LogLevel", [&](const Json& v, std::string_view w) { return Int64(v, w, c.LogLevel); }},
      {"LogDirectory", [&](const Json& v, std::string_view w) { return String(v, w, c.LogDirectory); }},
      {"FrontendPort", [&](const Json& v, std::string_view w) { return Port(v, w, c.FrontendPort); }},
      {"FrontendTLSPort", [&](const Json& v, std::string_view w) { return Port(v, w, c.FrontendTLSPort); }},
      {"BackendPort", [&](const Json& v, std::string_view w) { return Port(v, w, c.BackendPort); }},
      {"DatabaseDirectory", [&](const Json& v, std::string_view w) { return String(v, w, c.DatabaseDirectory); }},
      {"TelemetryEndDate", [&](const Json& v, std::string_view w) { return String(v, w, c.TelemetryEndDate); }},
      {"ProxyURL", [&](const Json& v, std::string_view w) { return String(v, w, c.ProxyURL); }},
      {"DisableInternalHTTPS", [&](const Json& v, std::string_view w) { return Bool(v, w, c.DisableInternalHTTPS); }},
      {"ServiceMetaInfos", [&](const Json& v, std::string_view w) { return ServiceMetaInfos(v, w, c.ServiceMetaInfos); }},
      {"DevSettings", [&](const Json& v, std::string_view w) { return Settings(v, w, c.DevSettings); }},
  };
  return DecodeObject(doc, "ShellConfiguration", fields);
}

// Property schemas of the schema document.
Json stringProperty(std::string_view description) {
  return Json{{"type", "string"}, {"description", description}};
}

// Without a maximum the key is left out, so the schema sets no upper bound; the backend timeout
// uses this.
Json integerProperty(std::string_view description, std::optional<int> maximum) {
  Json property = Json::object();
  property["type"] = "integer";
  property["multipleOf"] = 1;
  if (maximum) property["maximum"] = *maximum;
  property["minimum"] = 0;
  property["description"] = description;
  return property;
}

// Forbids keys that are not among `properties`. The schema is stricter here than the reader, which
// skips unknown keys.
Json definition(Json properties, std::vector<std::string_view> required) {
  Json def = Json::object();
  def["properties"] = std::move(properties);
  def["additionalProperties"] = false;
  def["type"] = "object";
  Json list = Json::array();
  for (auto key : required) list.push_back(key);
  def["required"] = std::move(list);
  return def;
}

Json schemaDocument() {
  Json module = Json::object();
  // The library reads a braced list as an object when each element is a pair that starts with a
  // string. The three names are not such pairs and therefore become an array.
  module["Name"] = Json{{"type", "string"}, {"description", "Der Name des Fachservices"}, {"examples", {"KTS", "WOT", "DRX"}}};
  module["Port"] = integerProperty("Der Port des Fachservices", kMaxPort);
  module["ExecutableName"] = stringProperty("Der Name der ausführbaren Datei des Fachservices");
  module["Path"] = stringProperty("Der Pfad zum Verzeichnis der ausführbaren Fachservicedatei");

  Json shell = Json::object();
  shell["AppInstallPath"] = stringProperty("Der Installationspfad des ZRKs");
  shell["IstTestsystem"] =
      Json{{"type", "boolean"}, {"description", "Beschreibt, ob es sich um eine Test-Installation handelt"}};
  shell["BackendTimeoutSeconds"] = integerProperty("Timeout zur Backend-Infrastruktur in Sekunden", std::nullopt);
  // The upper bound 2 repeats the range in ValidateConfigValues; both must change together.
  shell["LogLevel"] = integerProperty("Das Ausgabelevel des Loggings", 2);
  shell["LogDirectory"] = stringProperty("Das Verzeichnis, in welches die Log-Datei gelegt wird");
  shell["FrontendPort"] = integerProperty("Der Frontend-Port des ZRKs", kMaxPort);
  shell["FrontendTLSPort"] = integerProperty("Der TLS-Frontend-Port des ZRKs", kMaxPort);
  shell["BackendPort"] = integerProperty("Der Backend-Port des ZRKs", kMaxPort);
  shell["DatabaseDirectory"] = stringProperty("Das Verzeichnis, in welchem die Datenbanken abgelegt werden");
  shell["TelemetryEndDate"] = stringProperty("Der Endzeitpunkt für das Übertragen von Telemetriedaten");
  shell["ProxyURL"] = stringProperty("Setzt einen Proxy, über welchen alle HTTP-Requests geleitet werden");
  shell["DisableInternalHTTPS"] = Json{
      {"type", "boolean"},
      {"description", "Gibt an, ob internes HTTPS deaktiviert ist. Nur in der Übergangsphase verfügbar."}};
  // Refers to the service definition by its name under "$defs", so the two names must stay the
  // same.
  shell["ServiceMetaInfos"] = Json{{"items", Json{{"$ref", "#/$defs/ServiceMetaInfo"}}}, {"type", "array"}};
  shell["DevSettings"] = Json{
      {"additionalProperties", Json{{"type", "string"}}},
      {"type", "object"},
      {"description",
       "Beschreibt diverse Einstellungen, die vorrangig für die Verwendung durch Entwickler gedacht sind. Die Namen "
       "müssen das Präfix 'ZRK_' besitzen"}};

  Json defs = Json::object();
  defs["ShellConfiguration"] =
      definition(std::move(shell), {"AppInstallPath", "IstTestsystem", "BackendTimeoutSeconds", "LogLevel",
                                    "LogDirectory", "FrontendPort", "FrontendTLSPort", "BackendPort",
                                    "DatabaseDirectory", "TelemetryEndDate", "ServiceMetaInfos"});
  defs["ServiceMetaInfo"] = definition(std::move(module), {"Name", "Port", "ExecutableName"});

  Json doc = Json::object();
  doc["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  doc["$ref"] = "#/$defs/ShellConfiguration";
  doc["$defs"] = std::move(defs);
  return doc;
}

}  // namespace

// Builds on a default-constructed record and then clears the members listed here, the others
// keeping their initial values. ReadConfigFromFile hands this record out when it fails.
ShellConfiguration EmptyShellConfiguration() {
  ShellConfiguration empty;
  empty.BackendTimeoutSeconds = 0;
  empty.LogLevel = 0;
  empty.LogDirectory.clear();
  empty.FrontendPort = 0;
  empty.FrontendTLSPort = 0;
  empty.BackendPort = 0;
  empty.DatabaseDirectory.clear();
  return empty;
}

std::string ToJson(const ShellConfiguration& config) { return WriteIndentedJson(encode(config)); }

std::string SchemaJson() { return WriteCompactJson(schemaDocument()); }

// Stops at the first bad value, so a file with several mistakes reveals them one at a time. Two
// equal ports are no error here; CheckPortsDistinct looks for those.
base::Result<void> ShellConfiguration::ValidateConfigValues() const {
  if (LogLevel < 0 || LogLevel > 2) return base::fail(invalidValue("ungüliger Wert für Loglevel: muss zwischen 0 und 2 liegen"));
  // Only 0 has to be tested: PortNumber is a 16-bit type, and the decoder has already refused
  // larger numbers in a file.
  if (BackendPort == 0) return base::fail(portError("BackendPort"));
  if (FrontendPort == 0) return base::fail(portError("FrontendPort"));
  if (FrontendTLSPort == 0) return base::fail(portError("FrontendTLSPort"));
  for (const auto& service : ServiceMetaInfos) {
    if (service.Port == 0) return base::fail(portError(fmt::format("{}-Port", service.Name)));
  }
  // An empty end date is a valid setting and must not reach the parser. The same holds for the
  // empty installation path below, which CheckInstallPathForm would refuse as empty.
  if (!TelemetryEndDate.empty()) {
    if (auto parsed = GetParsedTelemetryEndDate(); !parsed) {
      return base::fail(base::wrap("ungüliger Wert für TelementyEnddate", parsed.error()));
    }
  }
  if (!InstallPath.empty()) {
    if (auto form = CheckInstallPathForm(InstallPath); !form) {
      return base::fail(base::wrap("ungüliger Wert für AppInstallPath", form.error()));
    }
  }
  return {};
}

base::Result<void> ShellConfiguration::CheckPortsDistinct() const {
  // The labels are the names that appear in the message, hence pairs instead of bare numbers.
  std::vector<std::pair<std::string, PortNumber>> ports{
      {"Frontend-Port", FrontendPort}, {"Frontend-TLS-Port", FrontendTLSPort}, {"Backend-Port", BackendPort}};
  for (const auto& service : ServiceMetaInfos) ports.emplace_back(fmt::format("{}-Port", service.Name), service.Port);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Tested before the comparison, since two ports left at 0 would otherwise be reported as equal
    // instead of as out of range.
    if (ports[i].second == 0) return base::fail(portError(ports[i].first));
    // Compares with the earlier entries only, so each pair is looked at once and the message names
    // the later port first. With backend and KTS both at 9000 it reads "der KTS-Port 9000 ist
    // zugleich der Backend-Port".
    for (std::size_t j = 0; j < i; ++j) {
      if (ports[i].second != ports[j].second) continue;
      return base::fail(invalidValue(fmt::format("der {} {} ist zugleich der {}; jeder Port des ZRK muss ein eigener "
                                                 "sein",
                                                 ports[i].first, ports[i].second, ports[j].first)));
    }
  }
  return {};
}

base::Result<void> ShellConfiguration::ValidateConfig() const {
  auto valid = ValidateConfigValues();
  // The developer settings are looked at only when the plain values have passed, so the error
  // reported is always the first one found.
  if (valid) valid = behavior::ValidateDevSettings(DevSettings);
  if (!valid) return base::fail(base::wrap("ungültige Konfigurationsdatei", valid.error()));
  return {};
}

// Writes the record as it stands, without validating it; callers that need a valid file call
// ValidateConfig first.
base::Result<void> ShellConfiguration::ToFile(const std::filesystem::path& path) const {
  return WriteFileReplacing(path, ToJson(*this), kFilePerms);
}

base::Result<void> ShellConfiguration::SchemaToFile(const std::filesystem::path& path) const {
  return WriteFileReplacing(path, SchemaJson(), kFilePerms);
}

base::Result<std::chrono::system_clock::time_point> ShellConfiguration::GetParsedTelemetryEndDate() const {
  return behavior::ParseLocalDateTime(TelemetryEndDate);
}

// Takes `start` by value: it supplies the values for members missing in `text`, and a decoding
// error leaves no trace in the caller's record. The result is not validated here.
base::Result<ShellConfiguration> DecodeShellConfiguration(std::string_view text, ShellConfiguration start) {
  auto doc = behavior::ParseLimitedJson(text);
  if (!doc) return base::fail(base::wrap("could not unmarshal JSON", doc.error()));
  if (auto decoded = decode(*doc, start); !decoded) return base::fail(base::wrap("could not unmarshal JSON", decoded.error()));
  return start;
}

base::Result<void> ReadConfigFromFile(const std::filesystem::path& path, ShellConfiguration& config) {
  // The lambda gathers the error exits of reading, decoding and validating in one place, so that
  // the reset of `config` below covers each of them.
  auto result = [&]() -> base::Result<ShellConfiguration> {
    auto content = ReadWholeFile(path);
    if (!content) return base::fail(content.error());
    ShellConfiguration start;
    // Set before decoding, so that an entry in the file replaces one of the same name from the
    // environment while the others stay. "DevSettings": null in the file drops those from the
    // environment as well.
    start.DevSettings = behavior::DevSettingsFromEnv();
    auto read = DecodeShellConfiguration(*content, std::move(start));
    if (!read) return read;
    if (auto valid = read->ValidateConfig(); !valid) return base::fail(valid.error());
    // A timeout of 0 or less is replaced and not refused: -5 in the file becomes 600. This happens
    // only on this path, so DecodeShellConfiguration returns the number as written.
    if (read->BackendTimeoutSeconds < 1) read->BackendTimeoutSeconds = 600;
    return read;
  }();
  if (!result) {
    // A failed read overwrites what the caller had in `config`; whoever wants to keep the old
    // values must pass a different record.
    config = EmptyShellConfiguration();
    return base::fail(result.error());
  }
  config = std::move(*result);
  return {};
}

void AddDefaultServiceMetaInfos(ShellConfiguration& config) {
  struct Module {
    std::string_view name;
    PortNumber offset;
  };
  // The offset belongs to the module, not to its place among the added ones. With backend port
  // 22230 and DRX already present, the others still get 22240, 22260 and 22270.
  static constexpr std::array<Module, 4> kModules{{{"KTS", 10}, {"DRX", 20}, {"WOT", 30}, {"GUI", 40}}};
  auto sameName = [](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      return lower(x) == lower(y);
    });
  };
  for (const auto& module : kModules) {
    // An entry that is present under any ASCII letter case, such as "kts", stays untouched with
    // its own port and path, so calling this twice adds nothing the second time.
    const bool present = std::ranges::any_of(config.ServiceMetaInfos,
                                             [&](const ServiceMetaInfo& s) { return sameName(s.Name, module.name); });
    if (present) continue;
    config.ServiceMetaInfos.push_back(ServiceMetaInfo{
        .Name = std::string(module.name),
        .Port = static_cast<PortNumber>(config.BackendPort + module.offset),
        .ExecutableName = fmt::format("QuenzRZ.ZRK.{}.Service", module.name),
        .Path = std::string(module.name),
    });
  }
}

}  // namespace zrk::config
