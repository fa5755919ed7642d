// The host stand-in of the service control manager keeps the Windows rules that the installer
// relies on: the states of a service that has not reported yet, deletion of a running service,
// and one creation at a time under concurrent use.
#include "platform/service_manager.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace zrk::platform::scm {
namespace {

class HostServiceManagerTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the rules of the host stand-in; Windows has its own manager";
#endif
    previous_ = getEnv("ZRK_HOST_ROOT");
    ASSERT_TRUE(setEnv("ZRK_HOST_ROOT", dir.path().string()).has_value());
    auto connected = connect();
    ASSERT_TRUE(connected.has_value());
    manager = std::move(*connected);
  }
  void TearDown() override {
    if (previous_) {
      (void)setEnv("ZRK_HOST_ROOT", *previous_);
    } else {
      (void)unsetEnv("ZRK_HOST_ROOT");
    }
  }
  // A service program that never reports and ends after `seconds`.
  NewService sleeper(const std::string& name, std::string_view seconds) {
    return NewService{name, "Probe", fmt::format("/bin/sh -c \"sleep {}\"", seconds)};
  }
  State stateOf(std::string_view name) {
    auto service = manager->open(name);
    if (!service) return State::Stopped;
    auto status = (*service)->queryStatus();
    return status ? status->state : State::Stopped;
  }
  bool waitUntilGone(std::string_view name) {
    for (int i = 0; i < 200; ++i) {
      auto service = manager->open(name);
      if (!service && base::is(service.error(), base::Kind::NotExist)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  std::unique_ptr<Manager> manager;

 private:
  std::optional<std::string> previous_;
};

TEST_F(HostServiceManagerTest, AServiceThatHasNotReportedIsStartPendingAndRefusesTheStopControl) {
  auto service = manager->create(sleeper("Probe", "0.5"));
  ASSERT_TRUE(service.has_value()) << service.error().text();
  ASSERT_TRUE((*service)->start().has_value());
  EXPECT_EQ((*service)->queryStatus()->state, State::StartPending);
  auto again = (*service)->start();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "start Probe: An instance of the service is already running");
  auto stop = (*service)->stop();
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().text(), "stop Probe: The service cannot accept control messages at this time");

  // A program that ends without reporting counts as stopped, with the exit code of an aborted process.
  for (int i = 0; i < 200 && stateOf("Probe") != State::Stopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  auto status = (*service)->queryStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, State::Stopped);
  EXPECT_EQ(status->win32ExitCode, 1067u);
  auto stopStopped = (*service)->stop();
  ASSERT_FALSE(stopStopped.has_value());
  EXPECT_EQ(stopStopped.error().text(), "stop Probe: The service has not been started");
}

TEST_F(HostServiceManagerTest, ARunningServiceDeletedIsMarkedUntilItHasStopped) {
  auto service = manager->create(sleeper("Probe", "0.5"));
  ASSERT_TRUE(service.has_value());
  ASSERT_TRUE((*service)->start().has_value());
  ASSERT_TRUE((*service)->remove().has_value());

  auto twice = (*service)->remove();
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "delete Probe: The specified service has been marked for deletion");
  auto create = manager->create(sleeper("PROBE", "0"));
  ASSERT_FALSE(create.has_value());
  EXPECT_EQ(create.error().text(), "create service PROBE: The specified service has been marked for deletion");
  EXPECT_TRUE(base::is(create.error(), base::Kind::Exist));
  EXPECT_TRUE(manager->open("probe").has_value());

  ASSERT_TRUE(waitUntilGone("Probe"));
  EXPECT_TRUE(manager->create(sleeper("Probe", "0")).has_value());
  auto exists = manager->create(sleeper("Probe", "0"));
  ASSERT_FALSE(exists.has_value());
  EXPECT_EQ(exists.error().text(), "create service Probe: The specified service already exists");
}

TEST_F(HostServiceManagerTest, MissingServicesAndProgramsFailLikeWindows) {
  auto missing = manager->open("Nichts");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "open service Nichts: The specified service does not exist as an installed service");
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));

  auto service = manager->create(NewService{"Broken", "Broken", quoteBinaryPath((dir / "no such dir" / "zrk.exe").string())});
  ASSERT_TRUE(service.has_value());
  auto started = (*service)->start();
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(base::is(started.error(), base::Kind::NotExist)) << started.error().text();
  EXPECT_EQ((*service)->queryStatus()->state, State::Stopped);
  auto config = (*service)->queryConfig();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->binaryPath, "\"" + (dir / "no such dir" / "zrk.exe").string() + "\"");
  EXPECT_EQ(config->startType, kServiceAutoStart);
  EXPECT_EQ(config->account, "LocalSystem");
}

// Many creators of one name at once: the lock lets exactly one of them succeed.
TEST_F(HostServiceManagerTest, ConcurrentCreationsOfOneNameGiveOneService) {
  for (int round = 0; round < 25; ++round) {
    const std::string name = "Race" + std::to_string(round);
    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto own = connect();
        if (!own) return;
        auto result = (*own)->create(NewService{name, "Display " + std::to_string(i), "/bin/true"});
        (result ? created : refused)++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created.load(), 1) << name;
    EXPECT_EQ(refused.load(), 7) << name;
    auto service = manager->open(name);
    ASSERT_TRUE(service.has_value());
    EXPECT_TRUE((*service)->queryConfig()->displayName.starts_with("Display "));
  }
}

TEST(ServiceManager, BinaryPathIsQuotedWhenItHoldsABlank) {
  EXPECT_EQ(quoteBinaryPath("C:\\ZRK\\zrk.exe"), "C:\\ZRK\\zrk.exe");
  EXPECT_EQ(quoteBinaryPath("C:\\Program Files\\QUENZ Veltrana\\zrk.exe"),
            "\"C:\\Program Files\\QUENZ Veltrana\\zrk.exe\"");
}

}  // namespace
}  // namespace zrk::platform::scm
