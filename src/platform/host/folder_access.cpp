#include "platform/folder_access.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/file.h"
#include "platform/host/errno_error.h"

namespace zrk::platform {
namespace {

using host::errnoError;

std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace

base::Result<void> makeDirectory(const std::filesystem::path& path, std::filesystem::perms perms, Access) {
  return makeDirectory(path, perms);
}

base::Result<Ownership> readOwnership(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return base::fail(errnoError("stat", path, errno));
  if (S_ISLNK(info.st_mode)) return base::fail(linkRefused(path));
  return Ownership{userName(info.st_uid), info.st_uid == 0 || info.st_uid == ::geteuid(), false};
}

base::Result<void> takeOver(const std::filesystem::path&, Access) {
  return base::fail(base::Error("ein Ordner eines anderen Benutzers wird hier nicht übernommen",
                                {base::Kind::PermissionDenied}));
}

}  // namespace zrk::platform
