#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/result.h"

namespace zrk::behavior {

// Pauses the calling thread; tests pass one that only records the pause.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// Sleeps for real (std::this_thread::sleep_for).
void SleepForReal(std::chrono::milliseconds pause);

// Runs `operation` up to retries + 1 times (a negative count means one attempt). Before each
// attempt a cancelled `ctx` ends the loop with the context's error; a successful attempt
// returns at once; after every failed attempt, the last one included, `sleep(pause)` runs
// (not cut short by cancellation). After the last attempt its error is returned.
base::Result<void> RetryWithSleep(const base::Context& ctx, int retries, std::chrono::milliseconds pause,
                                  const std::function<base::Result<void>()>& operation,
                                  const SleepFunction& sleep = SleepForReal);

}  // namespace zrk::behavior
