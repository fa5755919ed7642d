#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "behavior/dev_settings.h"
#include "config/shell_configuration.h"

// The suite service's own view of "zrk_config.json": it reads the file (or its fallback copy)
// and rewrites it by writing the fallback copy and renaming it over the file. The installer
// uses it to find the installation folder of an installed suite.
namespace zrk::config::shell {

// The record as the service stores it; keys are written in this order, "ProxyURL" always,
// "DisableInternalHTTPS" only when true, "DevSettings" only when not empty.
struct ShellRecord {
  std::string InstallPath;  // "AppInstallPath"
  PortNumber FrontendPort = 0;
  PortNumber FrontendTLSPort = 0;
  PortNumber BackendPort = 0;
  std::int64_t BackendTimeoutSeconds = 600;
  std::int64_t LogLevel = 0;
  std::string LogDirectory;
  std::string DatabaseDirectory;
  std::vector<ServiceMetaInfo> ServiceMetaInfos;
  bool IstTestsystem = false;
  std::string TelemetryEndDate;
  std::string ProxyURL;
  bool DisableInternalHTTPS = false;
  behavior::DevSettings DevSettings;

  bool operator==(const ShellRecord&) const = default;
};

// The JSON text the service view writes for `record`.
std::string ToJson(const ShellRecord& record);

// The suffix of the fallback copy beside the configuration file.
inline constexpr std::string_view kFallbackSuffix = ".fallback";

class ShellConfiguration {
 public:
  // Reads `path`: a missing file is an error (Kind::NotExist); when the file exists but cannot
  // be read, path + ".fallback" is read instead. Decoding starts from BackendTimeoutSeconds
  // 600 and no settings; errors give "could not unmarshal JSON: <cause>". The environment's
  // developer settings are taken with the file's written over them; a FrontendTLSPort of 0
  // becomes 22225. The result remembers `path` and saves to it.
  static base::Result<std::unique_ptr<ShellConfiguration>> FromFile(const std::filesystem::path& path);

  // A configuration without a file; ToFile writes "zrk_config.json" in the working folder.
  explicit ShellConfiguration(ShellRecord record = {});

  // Saves the record under the write lock. With a file: writes path + ".fallback" (0644),
  // "konnte Fallback-Datei nicht schreiben '<path>': <cause>", then renames it over the file
  // in one step, "konnte die Fallback-Datei nicht in Standarddatei umbenennen: <cause>".
  // Without one: "zrk_config.json" in the working folder (0644),
  // "konnte Konfigurationsdatei nicht schreiben '<path>': <cause>".
  base::Result<void> ToFile();

  // The installation folder, read under the read lock.
  std::string GetAppInstallPath() const;

  // Binds ToFileHandler to ToFile (under the write lock).
  void SetDefaultToFileHandler();

  // A copy of the record, taken under the read lock.
  ShellRecord Record() const;
  // Changes the record under the write lock.
  void Update(const std::function<void(ShellRecord&)>& change);

  // The file the record came from; empty when it came from none.
  const std::filesystem::path& originalFile() const { return originalFile_; }

  // The operation that saves the configuration (ToFile unless replaced).
  std::function<base::Result<void>()> ToFileHandler;

 private:
  base::Result<void> writeLocked() const;

  ShellRecord record_;
  std::filesystem::path originalFile_;
  mutable std::shared_mutex mut_;
};

}  // namespace zrk::config::shell
