#include "installer/installation_folder.h"

#include <system_error>

#include <fmt/format.h>

#include "config/config_files.h"
#include "config/free_disk_space.h"
#include "global/utf8_path.h"
#include "platform/protected_folders.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;

base::Error refusal(std::string text) { return base::Error(std::move(text), {base::Kind::PermissionDenied}); }

bool isVolumeRoot(const fs::path& folder) {
  if (!folder.has_relative_path()) return true;
  // A network share ("\\server\share") is the root of its volume, too.
  std::string text = global::utf8Of(folder);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text == config::VolumeName(text);
}

// True when `folder` is the same folder as `protectedFolder` or one above it.
bool isAtOrAbove(const fs::path& folder, const fs::path& protectedFolder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(protectedFolder, ec);
  if (ec) return false;
  for (;; p = p.parent_path()) {
    if (fs::equivalent(p, folder, ec)) return true;
    if (p == p.parent_path() || p.empty()) return false;
  }
}

bool holdsTheSuite(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / global::pathOfUtf8(kShellExecutableName), ec) ||
         fs::exists(folder / global::pathOfUtf8(kIntegrityFileName), ec);
}

}  // namespace

bool isSystemFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return false;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  if (ec) canonical = fs::absolute(folder, ec);
  if (isVolumeRoot(canonical)) return true;
  for (const auto& protectedFolder : platform::protectedSystemFolders()) {
    if (isAtOrAbove(canonical, protectedFolder)) return true;
  }
  return false;
}

base::Result<void> checkFolderHoldsOnlyTheSuite(const fs::path& folder, const fs::path& recordedFolder) {
  if (folder.empty()) return base::fail(refusal("es ist kein Ordner angegeben"));
  const std::string name = global::utf8Of(folder);
  if (isSystemFolder(folder)) return base::fail(refusal(fmt::format("'{}' ist ein Laufwerks- oder Systemordner", name)));
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return {};
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec) return {};
  if (ec) return base::fail(config::FileError("open", folder, ec));
  if (holdsTheSuite(folder)) return {};
  if (!recordedFolder.empty() && fs::equivalent(folder, recordedFolder, ec)) return {};
  return base::fail(refusal(fmt::format("'{}' ist nicht leer und enthält keine ZRK-Installation", name)));
}

}  // namespace zrk::installer
