#include "platform/signals.h"

#include <mutex>
#include <vector>

#include "platform/windows/win32.h"

namespace zrk::platform {
namespace {

std::mutex watchedMutex;
std::vector<base::Context>& watched() {
  static std::vector<base::Context> contexts;
  return contexts;
}

// The system calls the handler on a thread of its own, so it may take locks and cancel the
// contexts directly.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      {
        std::lock_guard lock(watchedMutex);
        for (const auto& ctx : watched()) ctx.cancel();
      }
      // After a close event the system ends the process as soon as the handler returns (and
      // after five seconds at the latest): give the main thread time to finish the running
      // step and write its log.
      if (event == CTRL_CLOSE_EVENT) ::Sleep(4000);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void cancelOnInterrupt(const base::Context& ctx) {
  std::lock_guard lock(watchedMutex);
  if (watched().empty()) ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  watched().push_back(ctx);
}

}  // namespace zrk::platform
