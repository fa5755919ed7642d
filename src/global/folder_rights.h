#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "global/io_handler.h"
#include "platform/folder_access.h"

namespace zrk::global {

// What SecureFolder does with a folder that is not the administrators'.
enum class OnForeignFolder {
  TakeOver,  // through IOHandler::TakeOver (Windows); the host's refuses
  Refuse,    // leave it as it is and fail (a caller that has not checked administrator rights)
};

// Makes one of the suite's own folders ready before anything in it is read. A missing folder
// is created with its missing parents, each with the rights of `access` (host: `perms`). An
// existing folder whose owner is foreign or whose list lets others write is taken over where
// the platform can (Windows: owner Administrators, the kind's protected list); the result is
// then the log line that names the change. The host refuses such a folder instead
// (Kind::PermissionDenied) and leaves it as it is. A folder of ours stays untouched.
base::Result<std::optional<std::string>> SecureFolder(const IOHandler& io, const std::filesystem::path& folder,
                                                      Perms perms, platform::Access access,
                                                      OnForeignFolder onForeign = OnForeignFolder::TakeOver);

// MkdirAll in SecureFolder's form: the folders it creates inherit the rights of the folder
// above, and an existing folder stays as it is, whoever's it is.
base::Result<std::optional<std::string>> MkdirAllInherited(const IOHandler& io, const std::filesystem::path& folder,
                                                           Perms perms);

// A file the installer trusts (the seed file, the configuration, a certificate) must have
// been written by an administrator: its owner is SYSTEM, Administrators or the user this
// installer runs as. Otherwise Kind::PermissionDenied with a German message naming the file
// (`what`, e.g. "Die Seed-Datei") and its owner. A missing file is no error.
base::Result<void> CheckWrittenByAdministrator(const IOHandler& io, const std::filesystem::path& file,
                                               std::string_view what);

}  // namespace zrk::global
