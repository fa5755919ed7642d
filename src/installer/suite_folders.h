#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "installer/installation.h"
#include "platform/folder_access.h"

// The installer's folders with their access rights (platform/folder_access.h): each is made
// with the rights of its kind, or taken over before anything in it is read when it belongs to
// someone else (Windows; the host refuses such a folder and leaves it as it is).
namespace zrk::installer {

// The POSIX mode of the folders the installer makes (on Windows their rights come from the
// access kind alone).
inline constexpr auto kFolderPerms = std::filesystem::perms(0755);

// The configuration folder (ConfigDir). The text names what a take-over changed, for the
// run's log, which is not open yet when this runs. After a take-over the seed file, its lock
// and the certificate folder get their own list again. A configuration file in it that was
// not written by an administrator is refused (Kind::PermissionDenied), never read.
base::Result<std::optional<std::string>> SecureConfigFolder(Installation& inst);

// One folder of the installation made ready with the rights of `access`; a take-over is
// shown as a warning (and so logged).
base::Result<void> SecureSuiteFolder(Installation& inst, const std::filesystem::path& folder,
                                     std::filesystem::perms perms, platform::Access access);

// The installation folder (ShellConfiguration.InstallPath).
base::Result<void> SecureInstallFolder(Installation& inst);

// The certificate folder "zrkcerts" in `folder`: for administrators only below the
// configuration folder, for the creating user and Administrators below a test system's
// extraction folder (ExtractPath set).
base::Result<void> SecureCertificateFolder(Installation& inst, const std::filesystem::path& certFolder);

// The kind of a folder the run creates in its target: the installation folder in install
// mode, the extraction or portable folder otherwise.
platform::Access targetAccess(const Installation& inst);

}  // namespace zrk::installer
