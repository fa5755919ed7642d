#include "platform/signals.h"

#include <signal.h>

#include <atomic>
#include <thread>

namespace zrk::platform {
namespace {

std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true); }

}  // namespace

void cancelOnInterrupt(const base::Context& ctx) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
  // A signal handler may only touch the atomic flag; a watcher thread turns it into a
  // cancellation of the context.
  std::thread([ctx] {
    while (!interrupted.load()) {
      if (!ctx.waitFor(std::chrono::milliseconds(50)) && !interrupted.load()) return;
    }
    ctx.cancel();
  }).detach();
}

}  // namespace zrk::platform
