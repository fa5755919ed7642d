#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zrk::platform {

enum class StdStream { In, Out, Err };

// True when the stream is attached to a terminal (a console on Windows).
bool isTerminal(StdStream stream);

// Prepares the console for UTF-8 text and ANSI colour sequences; returns whether colours
// can be shown on standard output.
bool prepareConsole();

// Reads one line from standard input without its line end ("\n" or "\r\n"). Ends with
// Kind::Cancelled when `ctx` ends first and with an error at the end of input.
base::Result<std::string> readLine(const base::Context& ctx);

// Waits for a single key press on the console (no Enter needed on a terminal); on a
// non-terminal input it consumes one byte. Ends early when `ctx` ends.
base::Result<void> readKey(const base::Context& ctx);

}  // namespace zrk::platform
