/*
 * Builds, writes and deletes the registry entry that lists the suite among the installed programs.
 * NewConfig derives the whole entry from the executable's path and the caller's texts without
 * touching the registry, and measures the installation folder on the way. AddToAppsAndFeatures
 * then writes that Config value by value below one fixed key, and RemoveFromAppsAndFeatures
 * deletes the same key. The files should therefore be in place before NewConfig runs, or the
 * recorded size will not include them.
 */
#include "service/apps_and_features.h"

#include <ctime>
#include <mutex>
#include <utility>

#include <zrk/settings.h>

#include "platform/registry.h"

namespace zrk::service {
namespace {

namespace registry = platform::registry;

// u8string() gives UTF-8 on each platform, whereas string() on Windows depends on the narrow code
// page; the bytes are copied because char8_t and char are distinct types.
std::string utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// "YYYYMMDD" of the local date of `now` (std::localtime shares one buffer, hence the lock).
std::string localDate(std::chrono::system_clock::time_point now) {
  static std::mutex lock;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::lock_guard guard(lock);
  const std::tm* local = std::localtime(&seconds);
  if (local == nullptr) return {};
  // std::tm counts years from 1900 and months from 0: 126, 8 and 10 become "20260910". The guard
  // still holds the lock here, while the shared buffer is read.
  return fmt::format("{:04}{:02}{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
}

}  // namespace

Config NewConfig(std::string_view publisherUrl, std::string_view supportEmail, const std::filesystem::path& exePath,
                 std::string_view uninstallArg) {
  return NewConfig(publisherUrl, supportEmail, exePath, uninstallArg, std::chrono::system_clock::now());
}

Config NewConfig(std::string_view publisherUrl, std::string_view supportEmail, const std::filesystem::path& exePath,
                 std::string_view uninstallArg, std::chrono::system_clock::time_point now) {
  const std::string exe = utf8(exePath);
  // The quotes keep a path with spaces, such as one below "Program Files", together as one
  // argument.
  const std::string uninstall = fmt::format("\"{}\" {}", exe, uninstallArg);
  Config config;
  config.DisplayName = std::string(kDisplayName);
  config.ApplicationVersion = std::string(settings::applicationVersion);
  config.Publisher = std::string(kPublisher);
  config.DisplayIcon = exe;
  config.DisplayVersion = config.ApplicationVersion;
  config.URLInfoAbout = std::string(publisherUrl);
  config.Contact = std::string(supportEmail);
  config.InstallDate = localDate(now);
  config.UninstallString = uninstall;
  config.InstallLocation = utf8(exePath.parent_path());
  config.QuietUninstallString = uninstall + " -silent";
  config.EstimatedSize = InstalledSizeKiB(exePath.parent_path());
  return config;
}

base::Result<void> AddToAppsAndFeatures(const Config& config) {
  // Checked before createKey, so that a refused Config leaves no empty key behind.
  if (config.DisplayName.empty() || config.UninstallString.empty()) {
    return base::failf("erforderliche Konfigurationswerte 'DisplayName' und 'UninstallString' fehlen");
  }
  if (auto created = registry::createKey(kAppsAndFeaturesKey); !created) return created;
  // The table points into config instead of copying; config outlives it, as both are used just
  // within this call.
  const std::pair<std::string_view, const std::string*> strings[] = {
      {"DisplayName", &config.DisplayName},
      {"ApplicationVersion", &config.ApplicationVersion},
      {"Publisher", &config.Publisher},
      {"DisplayIcon", &config.DisplayIcon},
      {"DisplayVersion", &config.DisplayVersion},
      {"URLInfoAbout", &config.URLInfoAbout},
      {"Contact", &config.Contact},
      {"InstallDate", &config.InstallDate},
      {"UninstallString", &config.UninstallString},
      {"InstallLocation", &config.InstallLocation},
      {"QuietUninstallString", &config.QuietUninstallString},
  };
  for (const auto& [name, value] : strings) {
    // Other strings are written even when empty, which replaces an older value of that name.
    const bool optional = name == "InstallLocation" || name == "QuietUninstallString";
    if (optional && value->empty()) continue;
    if (auto written = registry::setString(kAppsAndFeaturesKey, name, *value); !written) return written;
  }
  const std::pair<std::string_view, std::uint32_t> numbers[] = {
      {"EstimatedSize", config.EstimatedSize},
      {"NoModify", 1},
      {"NoRepair", 1},
  };
  for (const auto& [name, value] : numbers) {
    if (auto written = registry::setDword(kAppsAndFeaturesKey, name, value); !written) return written;
  }
  return {};
}

base::Result<void> RemoveFromAppsAndFeatures() { return registry::deleteKey(kAppsAndFeaturesKey); }

std::uint32_t InstalledSizeKiB(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::uint64_t bytes = 0;
  // The non-throwing overloads report through ec: a missing folder gives the end iterator at once,
  // and an error during the walk ends the loop with the bytes summed so far.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one unreadable file is left out of the sum without ending the
    // walk.
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      auto size = it->file_size(sizeError);
      if (!sizeError) bytes += size;
    }
  }
  if (ec && bytes == 0) return 0;
  // Rounds up: 3001 bytes give (3001 + 1023) / 1024 = 3, and a single byte gives 1.
  const std::uint64_t kib = (bytes + 1023) / 1024;
  // The registry value has 32 bits; a larger size is held at the maximum instead of wrapping
  // round.
  return kib > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(kib);
}

}  // namespace zrk::service
