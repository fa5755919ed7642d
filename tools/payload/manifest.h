#pragma once

// The package-manager manifests of a built installer: the three-file form of manifest format
// 1.10.0 (version, installer, default locale de-DE) that the Windows package manager and the
// deployment tools built on it read.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zrk::payloadtool {

inline constexpr std::string_view kManifestVersion = "1.10.0";
inline constexpr std::string_view kManifestLocale = "de-DE";

// What the manifests describe beside the build settings.
struct ManifestInput {
  // Where the deployment tools download the installer from (http or https).
  std::string installerUrl;
  // The SHA-256 of the installer file, 64 hexadecimal digits.
  std::string installerSha256;
};

struct ManifestFile {
  std::string name;  // "<identifier>.yaml", "<identifier>.installer.yaml", "<identifier>.locale.de-DE.yaml"
  std::string yaml;
};

// The three manifests. Identifier, version and texts come from the build settings; the
// installed-programs entry they name is the one the installer writes (service::NewConfig);
// the switches and return codes are the installer's own.
std::vector<ManifestFile> wingetManifests(const ManifestInput& input);

// The lower-case hexadecimal SHA-256 of `file`.
base::Result<std::string> fileSha256(const std::filesystem::path& file);

// Writes the manifests for `installer` (downloaded from `url`) into `outDir`, created when
// missing; returns the files written. Errors: an unreadable installer, a URL that is not
// http(s), a folder or file that cannot be written.
base::Result<std::vector<std::filesystem::path>> writeWingetManifests(const std::filesystem::path& installer,
                                                                      std::string_view url,
                                                                      const std::filesystem::path& outDir);

}  // namespace zrk::payloadtool
