#include "global/system.h"

#include <gtest/gtest.h>

#include "platform/admin.h"

namespace zrk::global {
namespace {

TEST(System, AdminTestFollowsThePlatformAndMetricsStayEnabled) {
  EXPECT_EQ(platform::amIAdmin(), AmIAdmin());
  auto disabled = DisableSendingMetricsTelemetry();
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(*disabled);
}

}  // namespace
}  // namespace zrk::global
