#include "platform/console_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zrk::platform {

std::optional<int> consoleColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

}  // namespace zrk::platform
