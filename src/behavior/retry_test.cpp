#include "behavior/retry.h"

#include <gtest/gtest.h>

namespace zrk::behavior {
namespace {

using std::chrono::milliseconds;

// Counts calls of the operation and records every pause instead of sleeping.
struct RetryProbe {
  int calls = 0;
  int succeedOnCall = 0;  // 0: never succeeds
  std::vector<milliseconds> pauses;
  base::Context ctx;
  int cancelOnCall = 0;

  std::function<base::Result<void>()> operation() {
    return [this]() -> base::Result<void> {
      ++calls;
      if (calls == cancelOnCall) ctx.cancel();
      if (calls == succeedOnCall) return {};
      return base::failf("Versuch {} fehlgeschlagen", calls);
    };
  }
  SleepFunction sleep() {
    return [this](milliseconds pause) { pauses.push_back(pause); };
  }
};

TEST(RetryWithSleep, AlwaysFailingOperationRunsRetriesPlusOneAndSleepsAfterEach) {
  RetryProbe probe;
  auto result = RetryWithSleep(probe.ctx, 2, milliseconds(5000), probe.operation(), probe.sleep());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Versuch 3 fehlgeschlagen");
  EXPECT_EQ(probe.calls, 3);
  EXPECT_EQ(probe.pauses, (std::vector<milliseconds>{milliseconds(5000), milliseconds(5000), milliseconds(5000)}));
}

TEST(RetryWithSleep, SuccessReturnsAtOnceWithoutSleeping) {
  RetryProbe probe;
  probe.succeedOnCall = 2;
  auto result = RetryWithSleep(probe.ctx, 15, milliseconds(3500), probe.operation(), probe.sleep());
  EXPECT_TRUE(result);
  EXPECT_EQ(probe.calls, 2);
  EXPECT_EQ(probe.pauses.size(), 1u);
}

TEST(RetryWithSleep, CancelledContextEndsBeforeTheNextAttempt) {
  RetryProbe probe;
  probe.cancelOnCall = 2;
  auto result = RetryWithSleep(probe.ctx, 15, milliseconds(3500), probe.operation(), probe.sleep());
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::is(result.error(), base::Kind::Cancelled));
  EXPECT_EQ(probe.calls, 2);
  // The pause after the failed attempt is not cut short by the cancellation.
  EXPECT_EQ(probe.pauses.size(), 2u);
}

TEST(RetryWithSleep, AlreadyCancelledContextRunsNothing) {
  RetryProbe probe;
  probe.ctx.cancel();
  auto result = RetryWithSleep(probe.ctx, 2, milliseconds(1), probe.operation(), probe.sleep());
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::is(result.error(), base::Kind::Cancelled));
  EXPECT_EQ(probe.calls, 0);
}

TEST(RetryWithSleep, NegativeRetriesStillMakeOneAttempt) {
  RetryProbe probe;
  auto result = RetryWithSleep(probe.ctx, -1, milliseconds(1), probe.operation(), probe.sleep());
  EXPECT_FALSE(result);
  EXPECT_EQ(probe.calls, 1);
}

}  // namespace
}  // namespace zrk::behavior
