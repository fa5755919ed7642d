#pragma once

// An Installation for the tests of this folder: console doubles, a service handler and
// installed-programs entry that act on an in-memory state, and folders of its own (program
// data, program files, temporary files) below a per-test temporary folder, which the
// environment of the test process names while the fixture lives.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "global/folders.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "installer/installation.h"
#include "installer/test_console.h"
#include "platform/environment.h"
#include "service/apps_and_features.h"
#include "service/service_handler.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::installer::testing {

// A path as the UTF-8 text the installer's settings hold.
inline std::string text(const std::filesystem::path& path) { return global::utf8Of(path); }

// The service "QuenzVeltrana" and the entry in the list of installed programs as the
// handler's operations see them. A failure set for an operation is returned instead of acting.
struct FakeServices {
  bool serviceExists = false;
  bool serviceRunning = false;
  // The executable the service starts; empty: QueryShellService cannot tell.
  std::string serviceExecutable;
  std::optional<service::AppsAndFeaturesConfig> entry;
  std::map<std::string, base::Error> failures;  // operation name: its error
  std::vector<std::string> calls;               // "<operation> <argument>"
  bool queryFails = false;                      // IsServiceRunning cannot tell
  int stopsRefused = 0;                          // stop controls refused while it starts

  std::optional<base::Error> failure(const std::string& operation) {
    auto it = failures.find(operation);
    if (it == failures.end()) return std::nullopt;
    return it->second;
  }

  service::ServiceHandler handler() {
    service::ServiceHandler h;
    h.InstallShellService = [this](const std::filesystem::path& shell, std::string_view name) -> base::Result<void> {
      calls.push_back("install " + shell.generic_string() + " " + std::string(name));
      if (auto f = failure("install")) return base::fail(*f);
      if (serviceExists) return base::fail(base::Error(std::string(name) + "-Service existiert bereits"));
      serviceExists = true;
      serviceExecutable = shell.string() + ".exe";
      // As on the machine: a service that does not start stays registered.
      if (auto f = failure("start")) return base::fail(*f);
      serviceRunning = true;
      return {};
    };
    h.UninstallShellService = [this](const std::filesystem::path&, std::string_view name) -> base::Result<void> {
      calls.push_back("uninstall " + std::string(name));
      if (auto f = failure("uninstall")) return base::fail(*f);
      if (!serviceExists) {
        return base::fail(base::Error("OpenService: The specified service does not exist.", {base::Kind::NotExist}));
      }
      serviceExists = serviceRunning = false;
      return {};
    };
    h.StartShellService = [this](std::string_view name) -> base::Result<void> {
      calls.push_back("start " + std::string(name));
      if (auto f = failure("start")) return base::fail(*f);
      serviceRunning = true;
      return {};
    };
    h.StopShellService = [this](std::string_view name) -> base::Result<void> {
      calls.push_back("stop " + std::string(name));
      if (auto f = failure("stop")) return base::fail(*f);
      if (stopsRefused > 0) {
        --stopsRefused;
        return base::fail(base::Error("ControlService: The service cannot accept control messages at this time."));
      }
      serviceRunning = false;
      return {};
    };
    h.IsServiceRunning = [this](std::string_view name) -> base::Result<bool> {
      calls.push_back("running " + std::string(name));
      if (queryFails) return base::fail(base::Error("sc query: exit status 2"));
      if (!serviceExists) return base::fail(base::Error("der Service existiert nicht", {base::Kind::NotExist}));
      return serviceRunning;
    };
    h.QueryShellService = [this](std::string_view name) -> base::Result<service::ServiceInfo> {
      calls.push_back("query " + std::string(name));
      if (queryFails) return base::fail(base::Error("sc query: exit status 5: Access is denied."));
      if (!serviceExists) return base::fail(base::Error("der Service existiert nicht", {base::Kind::NotExist}));
      using platform::scm::State;
      return service::ServiceInfo{serviceRunning ? State::Running : State::Stopped, serviceExecutable};
    };
    return h;
  }

  base::Result<void> addEntry(const service::AppsAndFeaturesConfig& config) {
    calls.push_back("add entry");
    if (auto f = failure("add entry")) return base::fail(*f);
    entry = config;
    return {};
  }
  base::Result<void> removeEntry() {
    calls.push_back("remove entry");
    if (auto f = failure("remove entry")) return base::fail(*f);
    if (!entry) return base::fail(base::Error("RegOpenKeyEx: not found", {base::Kind::NotExist}));
    entry.reset();
    return {};
  }
};

// Sets environment variables for the lifetime of the object and restores them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) (void)platform::setEnv(it->first, *it->second);
      else (void)platform::unsetEnv(it->first);
    }
  }
  void set(const std::string& name, const std::filesystem::path& value) {
    saved_.emplace_back(name, platform::getEnv(name));
    auto text = value.u8string();
    (void)platform::setEnv(name, std::string(text.begin(), text.end()));
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A program the installation started without waiting for it.
struct DetachedStart {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path workingDirectory;
  std::vector<platform::process::EnvironmentEntry> environment;
  bool operator==(const DetachedStart&) const = default;
};

// A fresh machine of its own per test: the machine folders and the temporary folder
// (MachineFolders) point below `dir`.
class InstallationTest : public ::testing::Test {
 protected:
  InstallationTest() { freshMachine(); }

  // Starts over: empty folders, no services, no messages, no answers, a new Installation.
  void freshMachine() {
    for (auto* folder : {&programData, &programFiles, &hostRoot, &temp}) {
      std::filesystem::remove_all(*folder);
      std::filesystem::create_directories(*folder);
    }
    // Start-up creates the configuration folder before anything else runs.
    std::filesystem::create_directories(configDir);
    services = FakeServices{};
    nextRun();
  }

  // A new Installation on the same machine, as the next start of the installer sees it.
  void nextRun() {
    sleeps.clear();
    mh = std::make_shared<RecordingMessageHandler>();
    input = std::make_shared<ScriptedInput>();
    DefaultValues defaults;
    defaults.ShellConfigFile = configDir / "zrk_config.json";
    defaults.InstallPath = installDir;
    defaults.LogDirectory = configDir;
    inst = std::make_unique<Installation>(false, mh, "2026-4-0108", input, defaults);
    inst->isUnitTest = true;
    inst->IOHandler = global::DefaultIOHandler();
    inst->ConfigDir = [this] { return configDir; };
    inst->CheckForAdmin = [](std::ostream&, bool) { return true; };
    inst->Svc = std::make_shared<service::ServiceHandler>(services.handler());
    inst->AddToAppsAndFeaturesList = [this](const service::AppsAndFeaturesConfig& c) { return services.addEntry(c); };
    inst->RemoveFromAppsAndFeaturesList = [this] { return services.removeEntry(); };
    inst->IsZRKServiceInstalled = [this] { return services.entry.has_value(); };
    inst->RetrySleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
    // Nothing is really started: a purge script run by a test would delete folders after
    // the test has ended and outlive it.
    detached.clear();
    inst->StartDetached = [this](std::string_view program, std::span<const std::string> args,
                                 const platform::process::Options& options) -> base::Result<std::uint32_t> {
      detached.push_back({std::string(program), {args.begin(), args.end()}, options.workingDirectory,
                          options.environment});
      if (auto f = services.failure("start detached")) return base::fail(*f);
      return 4242u;
    };
  }

  void silent() {
    inst->IsSilent = inst->Args.Silent = true;
  }

  // An earlier installation: its entry, its service (running or not) and its configuration
  // naming `folder` (the default folder when empty) with "zrk.exe" in it.
  void earlierInstallation(bool running, std::filesystem::path folder = {}) {
    if (folder.empty()) folder = installDir;
    services.entry = service::AppsAndFeaturesConfig{};
    services.serviceExists = true;
    services.serviceRunning = running;
    services.serviceExecutable = (folder / "zrk.exe").string();
    zrk::testing::writeFile(folder / "zrk.exe", "old shell");
    auto text = folder.u8string();
    writeExistingConfig(std::string(text.begin(), text.end()));
  }

  // Writes the existing configuration file with the installation folder `folder`.
  void writeExistingConfig(const std::string& folder) {
    const nlohmann::json config = {{"AppInstallPath", folder}, {"FrontendPort", 23330}, {"BackendPort", 23340}};
    zrk::testing::writeFile(configDir / "zrk_config.json", config.dump());
  }

  zrk::testing::TempDir dir;
  zrk::testing::MachineFolders machine{dir.path()};
  const std::filesystem::path programData = machine.programData();
  const std::filesystem::path programFiles = machine.programFiles();
  const std::filesystem::path hostRoot = machine.hostRoot();
  const std::filesystem::path temp = machine.temp();
  const std::filesystem::path configDir = machine.configDir();
  const std::filesystem::path installDir = programFiles / "QUENZ Rechenzentrum AG" / "QUENZ-Veltrana";
  ScopedEnvironment environment;
  std::shared_ptr<RecordingMessageHandler> mh = std::make_shared<RecordingMessageHandler>();
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  FakeServices services;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<DetachedStart> detached;
  std::unique_ptr<Installation> inst;
};

}  // namespace zrk::installer::testing
