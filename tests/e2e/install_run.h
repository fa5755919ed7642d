#pragma once

// Installations of the demo suite on a test machine of the test's own: its program folders,
// the host's stand-ins of the registry and the service manager, its temporary folder, and the
// suite's ports free loopback ports. For tests that install, interrupt and uninstall.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/tcp_listener.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"
#include "suite_config.h"

namespace zrk::e2e {

class InstallRunTest : public zrk::testing::MachineTest {
 protected:
  static inline const std::string kInstaller = ZRK_BINARY_DIR "/src/main/zrk-installer";
  // The stand-in "sc" is built beside the installer.
  static inline const std::string kSc = ZRK_BINARY_DIR "/src/main/zrk-sc";
  static inline const std::string kEntryKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QUENZ Veltrana";

  // False (the test skips) where installing is impossible: another platform, no rights.
  bool installable() {
    if (std::filesystem::path::preferred_separator != '/') return false;
    if (zrk::testing::runCommand("test \"$(id -u)\" = 0").exitCode != 0) return false;
    std::filesystem::create_directories(temp);
    setEnv("TMPDIR", temp.string());
    setEnv("ZRK_HOST_SC", kSc);
    return true;
  }

  void TearDown() override {
    // A suite left installed (and its service running) ends with its machine.
    if (platform::registry::keyExists(kEntryKey).value_or(false)) {
      zrk::testing::runCommand(zrk::testing::shellQuote(kInstaller) + " -silent -uninstall >/dev/null 2>&1");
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
    return "cd " + zrk::testing::shellQuote(dir.path().string()) + " && exec " + zrk::testing::shellQuote(kInstaller) +
           " " + options;
  }

  // A configuration file for installing into `installDir` with free loopback ports.
  std::string configFileWithFreePorts() {
    std::vector<std::unique_ptr<platform::TcpListener>> held;
    std::vector<std::uint16_t> ports;
    while (ports.size() < 7) {
      auto listener = platform::listenTcp("127.0.0.1", 0);
      if (!listener) return "";
      ports.push_back((*listener)->port());
      held.push_back(std::move(*listener));
    }
    const auto config = suiteConfiguration(installDir, std::span<const std::uint16_t, 7>(ports.data(), 7));
    const auto file = dir / "praxis-config.json";
    zrk::testing::writeFile(file, config.dump());
    return file.string();
  }

  std::string serviceQuery() const {
    return zrk::testing::runCommand(zrk::testing::shellQuote(kSc) + " query QuenzVeltrana 2>&1").output;
  }
  // Waits until the service reports `state`; the installer does not await the start.
  bool serviceReaches(const std::string& state) const {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
      if (serviceQuery().find(state) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  const std::filesystem::path temp = dir / "tmp";
  const std::filesystem::path installDir = machine.programFiles() / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana";

 private:
  void setEnv(const std::string& name, const std::string& value) {
    savedEnv_.emplace_back(name, platform::getEnv(name));
    ASSERT_TRUE(platform::setEnv(name, value));
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace zrk::e2e
