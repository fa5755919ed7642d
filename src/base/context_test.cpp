#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace zrk::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  Context root;
  Context child = root.child();
  Context grandChild = child.withTimeout(1h);
  child.cancel();
  EXPECT_FALSE(root.done());
  EXPECT_TRUE(grandChild.done());
  ASSERT_TRUE(grandChild.err());
  EXPECT_TRUE(is(*grandChild.err(), Kind::Cancelled));
}

TEST(Context, DeadlineEndsWaitAndTellsItApart) {
  Context ctx = Context().withTimeout(20ms);
  EXPECT_FALSE(ctx.waitFor(10s));
  ASSERT_TRUE(ctx.err());
  EXPECT_TRUE(is(*ctx.err(), Kind::DeadlineExceeded));
}

TEST(Context, CancelWakesWaiterOnAnotherThread) {
  Context ctx;
  std::thread canceller([ctx] { ctx.waitFor(20ms); ctx.cancel(); });
  EXPECT_FALSE(ctx.waitFor(10s));
  canceller.join();
}

TEST(Context, WaitWithoutCancellationRunsItsCourse) {
  EXPECT_TRUE(Context().waitFor(1ms));
}

}  // namespace
}  // namespace zrk::base
