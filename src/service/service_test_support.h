#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/machine_folders.h"

namespace zrk::service::testing {

// The machine folders of the test (registry and service database of the host stand-ins) and
// the stand-in's "sc" for the service operations.
class ServiceTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
#ifdef ZRK_HOST_SC
    previousSc_ = platform::getEnv("ZRK_HOST_SC");
    ASSERT_TRUE(platform::setEnv("ZRK_HOST_SC", ZRK_HOST_SC).has_value());
#endif
  }
  void TearDown() override {
#ifdef ZRK_HOST_SC
    if (previousSc_) {
      (void)platform::setEnv("ZRK_HOST_SC", *previousSc_);
    } else {
      (void)platform::unsetEnv("ZRK_HOST_SC");
    }
#endif
  }

 private:
  std::optional<std::string> previousSc_;
};

}  // namespace zrk::service::testing
