#pragma once

#include "base/context.h"

namespace zrk::platform {

// Cancels `ctx` on an interrupt: SIGINT/SIGTERM/SIGHUP/SIGQUIT on the host; Ctrl+C, Ctrl+Break and
// closing the console on Windows. Call once at start-up.
void cancelOnInterrupt(const base::Context& ctx);

}  // namespace zrk::platform
