#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace zrk::service::testing {

// A fixture whose tests see their own host root, program data and program files folders (the
// host stand-ins keep the registry and the service database there) and the stand-in's "sc".
class ServiceTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    setFor("ZRK_HOST_ROOT", (dir / "host").string());
    setFor("ProgramData", (dir / "ProgramData").string());
    setFor("ProgramFiles", (dir / "ProgramFiles").string());
#ifdef ZRK_HOST_SC
    setFor("ZRK_HOST_SC", ZRK_HOST_SC);
#endif
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        (void)platform::setEnv(it->first, *it->second);
      } else {
        (void)platform::unsetEnv(it->first);
      }
    }
  }

 private:
  void setFor(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, platform::getEnv(name));
    ASSERT_TRUE(platform::setEnv(name, value).has_value());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zrk::service::testing
