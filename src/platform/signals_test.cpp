#include "platform/signals.h"

#include <csignal>

#include <gtest/gtest.h>

namespace zrk::platform {
namespace {

// The thread a signal interrupts must find its context cancelled as soon as it continues:
// a step that ends right after the interrupt must not let the next step start.
TEST(Interrupts, EverySignalCancelsEveryWatchedContextBeforeTheInterruptedThreadGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "console events are not signals; the system's handler thread cancels directly";
#else
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    base::Context first;
    base::Context second;
    cancelOnInterrupt(first);
    cancelOnInterrupt(second);
    ASSERT_FALSE(first.done());
    ASSERT_EQ(std::raise(sig), 0);
    EXPECT_TRUE(first.done());
    EXPECT_TRUE(second.done());
  }
#endif
}

}  // namespace
}  // namespace zrk::platform
