#include "config/shell_service_configuration.h"

#include <mutex>
#include <system_error>

#include "behavior/json_limits.h"
#include "config/config_files.h"
#include "config/json_decode.h"
#include "config/json_text.h"
#include "global/utf8_path.h"
#include "platform/file.h"

namespace zrk::config::shell {
namespace {

namespace fs = std::filesystem;
using json_decode::Field;
using json_decode::Json;

constexpr PortNumber kDefaultFrontendTLSPort = 22225;

Json encode(const ShellRecord& r) {
  Json doc = Json::object();
  doc["AppInstallPath"] = r.InstallPath;
  doc["FrontendPort"] = r.FrontendPort;
  doc["FrontendTLSPort"] = r.FrontendTLSPort;
  doc["BackendPort"] = r.BackendPort;
  doc["BackendTimeoutSeconds"] = r.BackendTimeoutSeconds;
  doc["LogLevel"] = r.LogLevel;
  doc["LogDirectory"] = r.LogDirectory;
  doc["DatabaseDirectory"] = r.DatabaseDirectory;
  doc["ServiceMetaInfos"] = json_decode::EncodeServiceMetaInfos(r.ServiceMetaInfos);
  doc["IstTestsystem"] = r.IstTestsystem;
  doc["TelemetryEndDate"] = r.TelemetryEndDate;
  doc["ProxyURL"] = r.ProxyURL;
  if (r.DisableInternalHTTPS) doc["DisableInternalHTTPS"] = true;
  if (!r.DevSettings.empty()) {
    Json settings = Json::object();
    for (const auto& [name, value] : r.DevSettings) settings[name] = value;
    doc["DevSettings"] = std::move(settings);
  }
  return doc;
}

base::Result<void> decode(const Json& doc, ShellRecord& r) {
  using namespace json_decode;
  const Field fields[] = {
      {"AppInstallPath", [&](const Json& v, std::string_view w) { return String(v, w, r.InstallPath); }},
      {"FrontendPort", [&](const Json& v, std::string_view w) { return Port(v, w, r.FrontendPort); }},
      {"FrontendTLSPort", [&](const Json& v, std::string_view w) { return Port(v, w, r.FrontendTLSPort); }},
      {"BackendPort", [&](const Json& v, std::string_view w) { return Port(v, w, r.BackendPort); }},
      {"BackendTimeoutSeconds", [&](const Json& v, std::string_view w) { return Int64(v, w, r.BackendTimeoutSeconds); }},
      {"LogLevel", [&](const Json& v, std::string_view w) { return Int64(v, w, r.LogLevel); }},
      {"LogDirectory", [&](const Json& v, std::string_view w) { return String(v, w, r.LogDirectory); }},
      {"DatabaseDirectory", [&](const Json& v, std::string_view w) { return String(v, w, r.DatabaseDirectory); }},
      {"ServiceMetaInfos", [&](const Json& v, std::string_view w) { return ServiceMetaInfos(v, w, r.ServiceMetaInfos); }},
      {"IstTestsystem", [&](const Json& v, std::string_view w) { return Bool(v, w, r.IstTestsystem); }},
      {"TelemetryEndDate", [&](const Json& v, std::string_view w) { return String(v, w, r.TelemetryEndDate); }},
      {"ProxyURL", [&](const Json& v, std::string_view w) { return String(v, w, r.ProxyURL); }},
      {"DisableInternalHTTPS", [&](const Json& v, std::string_view w) { return Bool(v, w, r.DisableInternalHTTPS); }},
      {"DevSettings", [&](const Json& v, std::string_view w) { return Settings(v, w, r.DevSettings); }},
  };
  return DecodeObject(doc, "ShellConfiguration", fields);
}

fs::path fallbackOf(const fs::path& path) {
  fs::path fallback = path;
  fallback += kFallbackSuffix;
  return fallback;
}

}  // namespace

std::string ToJson(const ShellRecord& record) { return WriteIndentedJson(encode(record)); }

base::Result<std::unique_ptr<ShellConfiguration>> ShellConfiguration::FromFile(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) {
    return base::fail(FileError("stat", path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  auto content = ReadWholeFile(path);
  if (!content) content = ReadWholeFile(fallbackOf(path));
  if (!content) return base::fail(content.error());

  ShellRecord record;
  auto doc = behavior::ParseLimitedJson(*content);
  if (!doc) return base::fail(base::wrap("could not unmarshal JSON", doc.error()));
  if (auto decoded = decode(*doc, record); !decoded) return base::fail(base::wrap("could not unmarshal JSON", decoded.error()));

  behavior::DevSettings settings = behavior::DevSettingsFromEnv();
  for (auto& [name, value] : record.DevSettings) settings.insert_or_assign(name, std::move(value));
  record.DevSettings = std::move(settings);
  if (record.FrontendTLSPort == 0) record.FrontendTLSPort = kDefaultFrontendTLSPort;

  auto config = std::make_unique<ShellConfiguration>(std::move(record));
  config->originalFile_ = path;
  return config;
}

ShellConfiguration::ShellConfiguration(ShellRecord record) : record_(std::move(record)) {
  ToFileHandler = [this] { return ToFile(); };
}

base::Result<void> ShellConfiguration::writeLocked() const {
  const std::string text = ToJson(record_);
  if (originalFile_.empty()) {
    const fs::path target = global::pathOfUtf8(kConfigFileName);
    if (auto written = WriteFileReplacing(target, text, kFilePerms); !written) {
      return base::fail(base::wrapAs(
          fmt::format("konnte Konfigurationsdatei nicht schreiben '{}': {}", global::utf8Of(target), written.error().text()),
          written.error()));
    }
    return {};
  }
  const fs::path fallback = fallbackOf(originalFile_);
  if (auto written = WriteFileReplacing(fallback, text, kFilePerms); !written) {
    return base::fail(base::wrapAs(
        fmt::format("konnte Fallback-Datei nicht schreiben '{}': {}", global::utf8Of(fallback), written.error().text()),
        written.error()));
  }
  // The rename replaces the file in one step, so that a crash leaves either the old or the
  // new configuration in place, never none.
  if (auto renamed = platform::renamePath(fallback, originalFile_); !renamed) {
    return base::fail(base::wrap("konnte die Fallback-Datei nicht in Standarddatei umbenennen", renamed.error()));
  }
  return {};
}

base::Result<void> ShellConfiguration::ToFile() {
  std::unique_lock lock(mut_);
  return writeLocked();
}

std::string ShellConfiguration::GetAppInstallPath() const {
  std::shared_lock lock(mut_);
  return record_.InstallPath;
}

void ShellConfiguration::SetDefaultToFileHandler() {
  std::unique_lock lock(mut_);
  ToFileHandler = [this] { return ToFile(); };
}

ShellRecord ShellConfiguration::Record() const {
  std::shared_lock lock(mut_);
  return record_;
}

void ShellConfiguration::Update(const std::function<void(ShellRecord&)>& change) {
  std::unique_lock lock(mut_);
  change(record_);
}

}  // namespace zrk::config::shell
