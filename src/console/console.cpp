#include "console/console.h"

#include "platform/console.h"
#include "platform/console_size.h"

namespace zrk::console {

std::size_t consoleWidth() {
  const auto columns = platform::consoleColumns();
  return columns && *columns > 0 ? static_cast<std::size_t>(*columns) : 80;
}

std::shared_ptr<MessageHandler> New(bool silent, std::ostream& out, std::ostream& err,
                                    std::shared_ptr<logging::Entry> entry) {
  // UTF-8 text and colour sequences on the real console (a no-op where it needs nothing).
  static const bool consoleReady = platform::prepareConsole();
  (void)consoleReady;
  if (silent) return NewPlain(out, err, std::move(entry));
  return NewPretty(out, err, std::move(entry), PrettyOptions{consoleWidth(), std::chrono::milliseconds(200)});
}

}  // namespace zrk::console
