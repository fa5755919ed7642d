#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>

#include "console/message_handler.h"
#include "logging/logger.h"

namespace zrk::console {

// Prepares the process's console for UTF-8 text and colour sequences (Windows: UTF-8 code
// pages, put back as they were when the process ends). Call it before anything is written;
// later calls do nothing.
void PrepareConsole();

// Which standard streams may carry colours and redraws: those attached to a console or
// terminal, and none while the environment variable NO_COLOR is set to a non-empty value.
// Every part of the console that styles or redraws asks here.
struct Styling {
  bool out = false;
  bool err = false;
};
Styling TerminalStyling();

// The message handler for a run: the plain variant (text lines only) when `silent` or when
// standard output may not be styled (TerminalStyling), else the pretty one (coloured
// prefixes, banner, spinner, progress bar) sized to the console, with plain error lines
// when only standard error may not be styled. Messages go to `out`, error messages to `err`;
// every logged message goes to `entry` first. The streams must outlive the handler; `entry`
// may be null (nothing is logged). Prepares the console first (PrepareConsole).
std::shared_ptr<MessageHandler> New(bool silent, std::ostream& out, std::ostream& err,
                                    std::shared_ptr<logging::Entry> entry);

// How the pretty variant lays out its output.
struct PrettyOptions {
  std::size_t width = 80;                          // console columns (banner, centring, bar)
  std::chrono::milliseconds refresh{200};          // spinner/bar redraw period; 0: no redraw thread
  bool styledErr = true;                           // false: error messages as plain lines
};

std::shared_ptr<MessageHandler> NewPretty(std::ostream& out, std::ostream& err,
                                          std::shared_ptr<logging::Entry> entry, PrettyOptions options);
std::shared_ptr<MessageHandler> NewPlain(std::ostream& out, std::ostream& err,
                                         std::shared_ptr<logging::Entry> entry);

// The columns of the console on standard output; 80 when it is not a console.
std::size_t consoleWidth();

}  // namespace zrk::console
