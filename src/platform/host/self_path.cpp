#include "platform/self_path.h"

#include <system_error>

namespace zrk::platform {

base::Result<std::filesystem::path> selfExecutablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::failf("der Pfad der eigenen Programmdatei ist unbekannt: {}", ec.message());
  return path;
}

}  // namespace zrk::platform
