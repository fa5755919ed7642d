/*
 * Prepares the suite's folders through global::SecureFolder, whose result is an error, an empty
 * optional, or a text when the folder was taken over. SecureConfigFolder passes that text to its
 * caller, while SecureSuiteFolder shows it as a warning itself. The wrappers for the installation
 * and certificate folders add path, mode and access kind, with ExtractPath deciding between a real
 * installation and a test system.
 */
#include "installer/suite_folders.h"

#include "config/shell_configuration.h"
#include "global/folder_rights.h"
#include "global/utf8_path.h"
#include "identity/seed_file.h"

namespace zrk::installer {

namespace {
constexpr auto kCertificateFolderPerms = std::filesystem::perms(0700);
constexpr std::string_view kCertificateFolderName = "zrkcerts";
}  // namespace

base::Result<std::optional<std::string>> SecureConfigFolder(Installation& inst) {
  const auto folder = inst.ConfigDir();
  auto secured = global::SecureFolder(inst.IOHandler, folder, kFolderPerms, platform::Access::Configuration);
  if (!secured) return secured;
  // The folder's new list reaches what inherited the old one, the secrets too: they get their
  // own list again.
  if (*secured) {
    // Runs after the folder's own take-over, since that is what replaces the lists of these
    // entries.
    for (std::string_view name : {identity::kSeedFileName, identity::kSeedLockFileName, kCertificateFolderName}) {
      const auto path = folder / global::pathOfUtf8(name);
      // An entry that cannot be found is skipped; for one that exists, a failed take-over ends the
      // whole call with its error.
      if (!inst.IOHandler.Stat(path)) continue;
      if (auto taken = inst.IOHandler.TakeOver(path, platform::Access::Secret); !taken) return base::fail(taken.error());
    }
  }
  // The earlier installation's configuration, which preparation reads, must be an
  // administrator's as well.
  if (auto trusted = global::CheckWrittenByAdministrator(
          inst.IOHandler, folder / global::pathOfUtf8(config::kConfigFileName), "Die Konfigurationsdatei");
      !trusted) {
    return base::fail(trusted.error());
  }
  return secured;
}

base::Result<void> SecureSuiteFolder(Installation& inst, const std::filesystem::path& folder,
                                     std::filesystem::perms perms, platform::Access access) {
  auto secured = global::SecureFolder(inst.IOHandler, folder, perms, access);
  if (!secured) return base::fail(secured.error());
  // Without a message handler the text is dropped, but the folder has been secured all the same.
  if (*secured && inst.MH) inst.MH->WarningMessage(**secured);
  return {};
}

base::Result<void> SecureInstallFolder(Installation& inst) {
  return SecureSuiteFolder(inst, global::pathOfUtf8(inst.ShellConfiguration.InstallPath), kFolderPerms,
                           platform::Access::Installation);
}

base::Result<void> SecureCertificateFolder(Installation& inst, const std::filesystem::path& certFolder) {
  // The mode is 0700 in both cases; only the access kind depends on ExtractPath.
  return SecureSuiteFolder(inst, certFolder, kCertificateFolderPerms,
                           inst.Args.ExtractPath.empty() ? platform::Access::Secret : platform::Access::TestFolder);
}

platform::Access targetAccess(const Installation& inst) {
  return inst.Args.ExtractPath.empty() ? platform::Access::Installation : platform::Access::TestFolder;
}

}  // namespace zrk::installer
