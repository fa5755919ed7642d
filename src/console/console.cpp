/*
 * Decides how console output is presented and creates the matching message handler. New prepares
 * the console, asks TerminalStyling what each stream may carry and then picks the plain or the
 * pretty variant.
 */
#include "console/console.h"

#include "platform/console.h"
#include "platform/console_size.h"
#include "platform/environment.h"

namespace zrk::console {

void PrepareConsole() {
  // UTF-8 text and colour sequences on the real console (a no-op where it needs nothing).
  static const bool consoleReady = platform::prepareConsole();
  (void)consoleReady;
}

Styling TerminalStyling() {
  const auto noColor = platform::getEnv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  if (noColor && !noColor->empty()) return {};
  return {platform::isTerminal(platform::StdStream::Out), platform::isTerminal(platform::StdStream::Err)};
}

std::size_t consoleWidth() {
  const auto columns = platform::consoleColumns();
  // A reported width of zero or less also falls back to 80.
  return columns && *columns > 0 ? static_cast<std::size_t>(*columns) : 80;
}

std::shared_ptr<MessageHandler> New(bool silent, std::ostream& out, std::ostream& err,
                                    std::shared_ptr<logging::Entry> entry) {
  PrepareConsole();
  const Styling styling = TerminalStyling();
  // Only standard output decides the variant; standard error merely sets how the pretty one prints
  // errors.
  if (silent || !styling.out) return NewPlain(out, err, std::move(entry));
  return NewPretty(out, err, std::move(entry),
                   PrettyOptions{consoleWidth(), std::chrono::milliseconds(200), styling.err});
}

}  // namespace zrk::console
