#pragma once

// Installations of the demo suite on a test machine of the test's own: its program folders,
// the host's stand-ins of the registry and the service manager, its temporary folder, and the
// suite's ports free loopback ports. For tests that install, interrupt and uninstall.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/tcp_listener.h"
#include "support/administrator.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"
#include "suite_config.h"

namespace zrk::e2e {

// `count` free ports on the loopback interface, chosen by the system; empty when none opens.
inline std::vector<std::uint16_t> freePorts(std::size_t count) {
  std::vector<std::unique_ptr<platform::TcpListener>> held;
  std::vector<std::uint16_t> ports;
  while (ports.size() < count) {
    auto listener = platform::listenTcp("127.0.0.1", 0);
    if (!listener) return {};
    ports.push_back((*listener)->port());
    held.push_back(std::move(*listener));
  }
  return ports;
}

// Skips where the host build's installer cannot run or may not install (without administrator
// rights); the installer finds the host's "sc" stand-in, and a suite a test leaves installed
// is uninstalled with its machine.
class InstallRunTest : public zrk::testing::MachineTest {
 protected:
  static inline const std::string kEntryKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QUENZ Veltrana";

  void SetUp() override {
    if (std::filesystem::path::preferred_separator != '/') GTEST_SKIP() << "runs the host build's installer";
    ZRK_SKIP_UNLESS_ADMINISTRATOR();
    setEnv("ZRK_HOST_SC", zrk::testing::kSc.string());
  }

  void TearDown() override {
    // A suite left installed (and its service running) ends with its machine.
    if (platform::registry::keyExists(kEntryKey).value_or(false)) {
      zrk::testing::runCommand(zrk::testing::shellQuote(zrk::testing::kInstaller.string()) +
                               " -silent -uninstall >/dev/null 2>&1");
    }
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
      if (it->second) (void)platform::setEnv(it->first, *it->second);
      else (void)platform::unsetEnv(it->first);
    }
  }

  // The command line that runs the installer with `options` in the test's folder.
  std::string installerCommand(const std::string& options) const {
    // exec: the shell's process becomes the installer, so that a signal sent to the started
    // process reaches the installer itself and not a shell that leaves it running.
    return "cd " + zrk::testing::shellQuote(dir.path().string()) + " && exec " +
           zrk::testing::shellQuote(zrk::testing::kInstaller.string()) + " " + options;
  }

  // A configuration file for installing into `installDir` with free loopback ports; empty
  // when the ports cannot be had. The frontend's port is kept in `frontendPort`.
  std::string configFileWithFreePorts() {
    const auto ports = freePorts(7);
    EXPECT_EQ(ports.size(), 7u);
    if (ports.size() != 7) return "";
    const auto config = suiteConfiguration(installDir, std::span<const std::uint16_t, 7>(ports.data(), 7));
    frontendPort = ports[0];
    const auto file = dir / "praxis-config.json";
    zrk::testing::writeFile(file, config.dump());
    return file.string();
  }

  std::string serviceQuery() const {
    return zrk::testing::runCommand(zrk::testing::shellQuote(zrk::testing::kSc.string()) + " query QuenzVeltrana 2>&1")
        .output;
  }
  // Waits until the service reports `state`; the installer awaits neither its start nor its stop.
  bool serviceReaches(const std::string& state) const {
    return within15s([&] { return serviceQuery().find(state) != std::string::npos; });
  }
  // Waits until the service manager has removed the service (once it has stopped).
  bool serviceIsGone() const {
    return within15s([&] { return serviceQuery().find("STATE") == std::string::npos; });
  }

  void setEnv(const std::string& name, const std::string& value) {
    savedEnv_.emplace_back(name, platform::getEnv(name));
    ASSERT_TRUE(platform::setEnv(name, value));
  }

  const std::filesystem::path installDir = machine.programFiles() / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana";
  const std::filesystem::path configDir = machine.configDir();
  std::uint16_t frontendPort = 0;

 private:
  template <typename Condition>
  static bool within15s(Condition holds) {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
      if (holds()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace zrk::e2e
