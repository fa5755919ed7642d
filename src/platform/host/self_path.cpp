#include "platform/self_path.h"

#include <system_error>

namespace zrk::platform {

base::Result<std::filesystem::path> selfExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::failf("der Pfad der eigenen Programmdatei ist unbekannt: {}", ec.message());
  return path;
}

base::Result<std::filesystem::path> currentFolder() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) return base::failf("der aktuelle Ordner ist unbekannt: {}", ec.message());
  return path;
}

base::Result<void> setCurrentFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::current_path(folder, ec);
  if (ec) return base::failf("chdir {}: {}", folder.string(), ec.message());
  return {};
}

}  // namespace zrk::platform
