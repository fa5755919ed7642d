#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>

#include "console/message_handler.h"
#include "logging/logger.h"

namespace zrk::console {

// The message handler for a run: the plain variant (text lines only) when `silent`, else the
// pretty one (coloured prefixes, banner, spinner, progress bar) sized to the console. Messages
// go to `out`, error messages to `err`; every logged message goes to `entry` first. The
// streams must outlive the handler; `entry` may be null (nothing is logged). The first call
// prepares the process's console for UTF-8 and colour sequences.
std::shared_ptr<MessageHandler> New(bool silent, std::ostream& out, std::ostream& err,
                                    std::shared_ptr<logging::Entry> entry);

// How the pretty variant lays out its output.
struct PrettyOptions {
  std::size_t width = 80;                          // console columns (banner, centring, bar)
  std::chrono::milliseconds refresh{200};          // spinner/bar redraw period; 0: no redraw thread
};

std::shared_ptr<MessageHandler> NewPretty(std::ostream& out, std::ostream& err,
                                          std::shared_ptr<logging::Entry> entry, PrettyOptions options);
std::shared_ptr<MessageHandler> NewPlain(std::ostream& out, std::ostream& err,
                                         std::shared_ptr<logging::Entry> entry);

// The columns of the console on standard output; 80 when it is not a console.
std::size_t consoleWidth();

}  // namespace zrk::console
