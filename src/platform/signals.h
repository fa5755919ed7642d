#pragma once

#include "base/context.h"

namespace zrk::platform {

// Cancels `ctx` on an interrupt: SIGINT/SIGTERM/SIGHUP/SIGQUIT on the host; Ctrl+C, Ctrl+Break and
// closing the console on Windows. No polling: on the host the thread the signal interrupted
// continues only once `ctx` is cancelled; on Windows the system's handler thread cancels it
// directly. May be called for several contexts; each is cancelled.
void cancelOnInterrupt(const base::Context& ctx);

}  // namespace zrk::platform
