#include "behavior/retry.h"

#include <algorithm>
#include <thread>

namespace zrk::behavior {

void SleepForReal(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

base::Result<void> RetryWithSleep(const base::Context& ctx, int retries, std::chrono::milliseconds pause,
                                  const std::function<base::Result<void>()>& operation, const SleepFunction& sleep) {
  const int attempts = std::max(retries, 0) + 1;
  base::Result<void> last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (auto cancelled = ctx.err()) return base::fail(*cancelled);
    last = operation();
    if (last) return last;
    sleep(pause);
  }
  return last;
}

}  // namespace zrk::behavior
