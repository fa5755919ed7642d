#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace zrk::platform {
namespace {

constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// How long the interrupted thread waits for the watcher to have cancelled the contexts. The
// bound only matters when the interrupted thread itself holds the contexts' lock.
constexpr int kAcknowledgeMilliseconds = 500;

// The handler wakes the watcher through one pipe and waits on the other until the watcher
// has cancelled every context, so that the interrupted thread finds its context cancelled
// as soon as the handler returns. Both are created once and never closed.
int wakePipe[2] = {-1, -1};
int acknowledgePipe[2] = {-1, -1};

std::mutex watchedMutex;
std::vector<base::Context>& watched() {
  static auto* contexts = new std::vector<base::Context>;
  return *contexts;
}

extern "C" void onSignal(int) {
  int saved = errno;
  char byte = 1;
  if (::write(wakePipe[1], &byte, 1) == 1) {
    pollfd acknowledged{acknowledgePipe[0], POLLIN, 0};
    if (::poll(&acknowledged, 1, kAcknowledgeMilliseconds) > 0) (void)::read(acknowledgePipe[0], &byte, 1);
  }
  errno = saved;
}

// Blocked in read() until a signal arrives; never runs the handler itself, so the handler's
// wait cannot block the thread it waits for.
void watch() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    char byte = 0;
    ssize_t n = ::read(wakePipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    {
      std::lock_guard lock(watchedMutex);
      for (const auto& ctx : watched()) ctx.cancel();
    }
    (void)::write(acknowledgePipe[1], &byte, 1);
  }
}

bool startWatcher() {
  if (::pipe2(wakePipe, O_CLOEXEC) != 0 || ::pipe2(acknowledgePipe, O_CLOEXEC) != 0) return false;
  // A full pipe must never block the handler: one pending byte is enough to wake the watcher.
  ::fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
  ::fcntl(acknowledgePipe[1], F_SETFL, O_NONBLOCK);
  ::fcntl(acknowledgePipe[0], F_SETFL, O_NONBLOCK);
  std::thread(watch).detach();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int sig : kInterruptSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace

void cancelOnInterrupt(const base::Context& ctx) {
  {
    std::lock_guard lock(watchedMutex);
    watched().push_back(ctx);
  }
  static const bool started = startWatcher();
  (void)started;
}

}  // namespace zrk::platform
