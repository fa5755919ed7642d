#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <zrk/settings.h>

#include "base/result.h"

namespace zrk::service {

// The key of the suite's entry in the list of installed programs, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kAppsAndFeaturesKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QUENZ Veltrana";
inline constexpr std::string_view kDisplayName = "QUENZ-Veltrana";
// The maker's name of the build settings, as the package-manager manifests name it too.
inline constexpr std::string_view kPublisher = settings::makerName;

// The values of the entry. The first nine are strings (REG_SZ) named like their fields and
// written in this order; the rest are what deployment tools and the Windows list read beside
// them.
struct AppsAndFeaturesConfig {
  std::string DisplayName;
  std::string ApplicationVersion;
  std::string Publisher;
  std::string DisplayIcon;
  std::string DisplayVersion;
  std::string URLInfoAbout;
  std::string Contact;
  std::string InstallDate;
  std::string UninstallString;
  // "InstallLocation" (REG_SZ): the installation folder; not written when empty.
  std::string InstallLocation;
  // "QuietUninstallString" (REG_SZ): the uninstall command for silent runs; not written when empty.
  std::string QuietUninstallString;
  // "EstimatedSize" (REG_DWORD): the installed size in KiB. "NoModify" and "NoRepair"
  // (REG_DWORD 1) are always written.
  std::uint32_t EstimatedSize = 0;
};
using Config = AppsAndFeaturesConfig;

// The entry for the shell executable `exePath` (the installed "zrk.exe"): fixed name and
// publisher, the build's version, the given web address and e-mail address, today's local
// date as "YYYYMMDD", and the uninstall command "\"<exePath>\" <uninstallArg>" (the quiet one
// adds " -silent"). The installation folder is the executable's folder; its size is counted
// from the files below it (0 when it cannot be read).
Config NewConfig(std::string_view publisherUrl, std::string_view supportEmail, const std::filesystem::path& exePath,
                 std::string_view uninstallArg);
// The same on the local date of `now`.
Config NewConfig(std::string_view publisherUrl, std::string_view supportEmail, const std::filesystem::path& exePath,
                 std::string_view uninstallArg, std::chrono::system_clock::time_point now);

// Writes the entry (creating the key or opening it). Fails with "erforderliche
// Konfigurationswerte 'DisplayName' und 'UninstallString' fehlen" and writes nothing when
// either is empty; otherwise the registry's error of the first write that fails, and the
// values after it are not written. Other values in the key are left alone.
base::Result<void> AddToAppsAndFeatures(const Config& config);

// Deletes the entry; the registry's error (Kind::NotExist) when it does not exist.
base::Result<void> RemoveFromAppsAndFeatures();

// The size of the files below `folder` in KiB, rounded up; 0 when it cannot be read.
std::uint32_t InstalledSizeKiB(const std::filesystem::path& folder);

}  // namespace zrk::service
