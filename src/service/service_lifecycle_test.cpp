// The suite's service on this computer's service control manager: the host stand-in, or under
// Wine the real one with its own "sc". The demo shell is the service program; it is installed
// from a folder with blanks and answers on free loopback ports.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "global/folders.h"
#include "global/utf8_path.h"
#include "net/http.h"
#include "platform/service_manager.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_probe.h"
#include "service/service_handler.h"
#include "service/service_test_support.h"

namespace zrk::service {
namespace {

namespace fs = std::filesystem;
using platform::scm::State;

std::uint16_t freePort() {
  auto listener = platform::listenTcp("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  return listener ? (*listener)->port() : 0;
}

// Waits up to 20 s for `condition`, polling every 50 ms.
template <typename Condition>
bool eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

std::string scOutput(std::initializer_list<std::string> args) {
  std::vector<std::string> list(args);
  auto output = RunSc(list);
  EXPECT_TRUE(output.has_value()) << output.error().text();
  return output ? output->text : "";
}

// The service's configuration as the system shows it: "sc qc"; Wine's sc has no "qc", so
// there the service's key in the registry, where Windows and Wine keep the same settings.
std::string shownConfiguration(const std::string& name) {
  std::vector<std::string> qc{"qc", name};
  auto output = RunSc(qc);
  if (output && output->exitCode == 0 && !output->text.empty()) return output->text;
  std::vector<std::string> query{"query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + name};
  auto listed = platform::process::runAndCollect("reg", query, base::Context());
  return listed ? listed->text : listed.error().text();
}

// One setting in either form: "NAME : <number>  <word>" of sc, "Name  TYPE  value" of reg.
void expectShown(const std::string& text, const std::string& scName, const std::string& number,
                 const std::string& word, const std::string& regName, const std::string& regType,
                 const std::string& regValue) {
  const std::regex sc("(^|\\n)\\s*" + scName + "\\s*:\\s*" + number + "\\s+" + word + "\\s");
  const std::regex reg("(^|\\n)\\s*" + regName + "\\s+" + regType + "\\s+" + regValue + "\\s");
  EXPECT_TRUE(std::regex_search(text, sc) || std::regex_search(text, reg)) << scName << "\n" << text;
}

bool isGone(std::string_view name) {
  auto manager = platform::scm::connect();
  if (!manager) return false;
  auto service = (*manager)->open(name);
  return !service && base::is(service.error(), base::Kind::NotExist);
}

class ServiceLifecycleTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    installDir = fs::absolute(dir / "Program Files" / "QUENZ Veltrana").make_preferred();
    fs::create_directories(installDir);
    configFolder = installDir;
    fs::copy_file(global::pathOfUtf8(ZRK_SHELL_EXE), installDir / "zrk.exe");
    for (auto* port : {&frontend, &tls, &backend, &kts}) *port = freePort();
    std::ofstream(installDir / "zrk_config.json")
        << fmt::format(R"({{"FrontendPort": {}, "FrontendTLSPort": {}, "BackendPort": {},)"
                       R"( "ServiceMetaInfos": [{{"Name": "KTS", "Port": {}}}]}})",
                       frontend, tls, backend, kts);
  }

  // No test leaves the suite's service behind, also when it fails half-way: under Wine it
  // would run on in the shared service control manager.
  void TearDown() override {
    removeService(kServiceName);
    ServiceTest::TearDown();
  }

  // Leaves no service behind, also when a test fails half-way.
  void removeService(std::string_view name) {
    // A service that is starting accepts no stop control yet.
    eventually([&] {
      auto manager = platform::scm::connect();
      auto service = manager ? (*manager)->open(name) : base::fail(manager.error());
      auto status = service ? (*service)->queryStatus() : base::fail(service.error());
      return !status || status->state == State::Running || status->state == State::Stopped;
    });
    (void)StopService(name);
    (void)UninstallService(name);
    eventually([&] { return isGone(name); });
  }

  std::string get(std::uint16_t port, bool https) {
    net::TransportOptions options;
    // The shell writes its certificate beside the configuration it read.
    if (https) options.caFile = configFolder / "zrk_shell_tls.pem";
    auto client = net::NewTransport(options);
    if (!client) return client.error().text();
    net::HttpRequest request;
    request.url = fmt::format("{}://{}:{}/", https ? "https" : "http", https ? "localhost" : "127.0.0.1", port);
    request.timeout = std::chrono::seconds(10);
    auto response = (*client)->send(base::Context(), request);
    if (!response) return response.error().text();
    return fmt::format("{} {}", response->status, response->body);
  }

  fs::path installDir;
  fs::path configFolder;
  std::uint16_t frontend = 0, tls = 0, backend = 0, kts = 0;
};

// The whole life of "QuenzVeltrana" in one test: the real manager under Wine is shared by
// every test process, so no other test uses that name.
TEST_F(ServiceLifecycleTest, InstallRunAnswerStopAndRemoveQuenzVeltrana) {
  const std::string name(kServiceName);
  removeService(name);
  const std::string exe = global::utf8Of(installDir / "zrk.exe");
  ServiceHandler handler = NewServiceHandler();
  auto installed = handler.InstallShellService(installDir / "zrk", name);
  ASSERT_TRUE(installed.has_value()) << installed.error().text();

  // The stored parameters, through the manager and as the system's tools show them. The
  // handle is closed at once: Windows deletes a service only when no handle to it is open.
  auto stored = [&] {
    auto manager = platform::scm::connect();
    auto opened = manager ? (*manager)->open(name) : base::fail(manager.error());
    return opened ? (*opened)->queryConfig() : base::fail(opened.error());
  }();
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  EXPECT_EQ(stored->binaryPath, "\"" + exe + "\"");
  EXPECT_EQ(stored->displayName, "QUENZ-Veltrana");
  EXPECT_EQ(stored->serviceType, platform::scm::kServiceWin32OwnProcess);
  EXPECT_EQ(stored->startType, platform::scm::kServiceAutoStart);
  EXPECT_EQ(stored->errorControl, platform::scm::kServiceErrorIgnore);
  EXPECT_EQ(stored->account, "LocalSystem");
  const std::string config = shownConfiguration(name);
  expectShown(config, "START_TYPE", "2", "AUTO_START", "Start", "REG_DWORD", "0x2");
  expectShown(config, "TYPE", "10", "WIN32_OWN_PROCESS", "Type", "REG_DWORD", "0x10");
  expectShown(config, "ERROR_CONTROL", "0", "IGNORE", "ErrorControl", "REG_DWORD", "0x0");
  EXPECT_NE(config.find("\"" + exe + "\""), std::string::npos) << config;
  EXPECT_NE(config.find("QUENZ-Veltrana"), std::string::npos) << config;
  EXPECT_NE(config.find("LocalSystem"), std::string::npos) << config;

  ASSERT_TRUE(eventually([&] { return handler.IsServiceRunning(name).value_or(false); }))
      << scOutput({"query", name});
  EXPECT_NE(scOutput({"query", name}).find("RUNNING"), std::string::npos);
  EXPECT_EQ(get(frontend, false), "200 ZRK FrontendPort läuft\n");
  // Internal HTTPS is on: the backend and the modules answer over HTTPS.
  EXPECT_EQ(get(backend, true), "200 ZRK BackendPort läuft\n");
  EXPECT_EQ(get(kts, true), "200 ZRK KTS läuft\n");
  EXPECT_EQ(get(tls, true), "200 ZRK FrontendTLSPort läuft\n");

  // A second installation while it exists fails and changes nothing.
  auto again = ForceInstallService(dir / "elsewhere" / "zrk.exe", name);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "QuenzVeltrana-Service existiert bereits");
  EXPECT_EQ(shownConfiguration(name), config);
  EXPECT_TRUE(handler.IsServiceRunning(name).value_or(false));

  auto stopped = handler.StopShellService(name);
  ASSERT_TRUE(stopped.has_value()) << stopped.error().text();
  EXPECT_FALSE(handler.IsServiceRunning(name).value_or(true));
  EXPECT_NE(scOutput({"query", name}).find("STOPPED"), std::string::npos);

  // The handler's stop brings the service to its end from any state, so a stopped one is
  // there already; the stop control alone refuses it.
  EXPECT_TRUE(handler.StopShellService(name).has_value());
  auto stopAgain = StopService(name);
  ASSERT_FALSE(stopAgain.has_value());
  EXPECT_TRUE(stopAgain.error().text().starts_with("Konnte QuenzVeltrana-Service nicht stoppen: "))
      << stopAgain.error().text();

  // Started again by name, then removed while it runs: gone once it has stopped.
  ASSERT_TRUE(handler.StartShellService(name).has_value());
  ASSERT_TRUE(eventually([&] { return handler.IsServiceRunning(name).value_or(false); }));
  auto removed = handler.UninstallShellService(installDir / "zrk", name);
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  ASSERT_TRUE(eventually([&] { return isGone(name); }));
  auto missing = handler.IsServiceRunning(name);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "der Service existiert nicht");
  auto reinstalled = handler.InstallShellService(installDir / "zrk", name);
  EXPECT_TRUE(reinstalled.has_value()) << reinstalled.error().text();
  removeService(name);
}

// A service that hangs in "stop pending" stays there under the stop control alone; the stop
// of a removal ends its process through the manager, and then it is removed.
TEST_F(ServiceLifecycleTest, AServiceStuckWhileStoppingIsEndedAndRemoved) {
  const std::string name(kServiceName);
  removeService(name);
  fs::copy_file(global::pathOfUtf8(ZRK_STUCK_SERVICE), installDir / "zrk.exe", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(ForceInstallService(installDir / "zrk.exe", name).has_value());
  const auto state = [&] {
    auto info = QueryService(name);
    return info ? info->state : State::ContinuePending;
  };
  ASSERT_TRUE(eventually([&] { return state() == State::Running; })) << scOutput({"query", name});
  auto info = QueryService(name);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(global::pathOfUtf8(info->executable), installDir / "zrk.exe");

  StopWait shortWait;
  shortWait.deadline = std::chrono::seconds(2);
  auto plain = StopService(name, platform::scm::connect, shortWait);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(base::is(plain.error(), base::Kind::DeadlineExceeded)) << plain.error().text();
  EXPECT_EQ(state(), State::StopPending);

  auto stopped = StopServiceForRemoval(name, platform::scm::connect, shortWait);
  if (!stopped && platform::getEnv("WINEPREFIX")) {
    // Wine's manager keeps a service whose process has ended in its last reported state.
    (void)UninstallService(name);
    GTEST_SKIP() << "Wine's service manager does not record a service whose process was ended as stopped";
  }
  ASSERT_TRUE(stopped.has_value()) << stopped.error().text();
  EXPECT_EQ(state(), State::Stopped);
  auto removed = RemoveServiceAndWait(name);
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_TRUE(isGone(name));
  auto missing = QueryService(name);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist)) << missing.error().text();
}

// Installed without a configuration beside it, the service reads the one in the suite's
// configuration folder of the installing process's ProgramData (this test's own), logs there
// and answers on its ports. Under Wine the manager starts services with the prefix's own
// environment, so the folders of the installing process must reach the service.
TEST_F(ServiceLifecycleTest, AServiceReadsTheConfigurationFolderOfItsInstaller) {
  const std::string name(kServiceName);
  removeService(name);
  const fs::path configDir = global::DefaultZRKConfigDirectory();
  fs::create_directories(configDir);
  fs::rename(installDir / "zrk_config.json", configDir / "zrk_config.json");
  configFolder = configDir;
  ASSERT_TRUE(ForceInstallService(installDir / "zrk.exe", name).has_value());
  EXPECT_TRUE(eventually([&] { return get(frontend, false) == "200 ZRK FrontendPort läuft\n"; }))
      << get(frontend, false);
  EXPECT_EQ(get(kts, true), "200 ZRK KTS läuft\n");
  // The shell writes this line once its ports are open, so it may follow their first answers.
  const std::string running = "ZRK-Shell läuft als Dienst mit der Konfiguration " + global::utf8Of(configDir / "zrk_config.json");
  std::string text;
  EXPECT_TRUE(eventually([&] {
    std::ifstream log(configDir / "zrk_shell.log");
    text.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return text.find(running) != std::string::npos;
  })) << text;
  removeService(name);
}

#ifndef _WIN32
// A service whose program has not reported yet is starting, and "sc query" through the host's
// "sc" says so; IsServiceRunning answers false. (Windows' manager gives up on such a program
// only after its own start time-out.)
TEST_F(ServiceLifecycleTest, AStartingServiceIsNotRunning) {
  auto manager = platform::scm::connect();
  ASSERT_TRUE(manager.has_value());
  auto service = (*manager)->create({"Starting", "Starting", "/bin/sh -c \"sleep 0.3\""});
  ASSERT_TRUE(service.has_value());
  ASSERT_TRUE((*service)->start().has_value());
  EXPECT_NE(scOutput({"query", "Starting"}).find("2  START_PENDING"), std::string::npos);
  auto running = IsServiceRunning("Starting");
  ASSERT_TRUE(running.has_value()) << running.error().text();
  EXPECT_FALSE(*running);
  ASSERT_TRUE(eventually([&] { return (*service)->queryStatus()->state == State::Stopped; }));
  EXPECT_NE(scOutput({"query", "Starting"}).find("1  STOPPED"), std::string::npos);
}

// A service whose host root is removed (as a test's folder is) stops by itself instead of
// running on without a manager.
TEST_F(ServiceLifecycleTest, AServiceWhoseDatabaseIsGoneStopsItself) {
  ASSERT_TRUE(ForceInstallService(installDir / "zrk.exe", "Orphan").has_value());
  ASSERT_TRUE(eventually([&] { return platform::tcpConnects("127.0.0.1", frontend, std::chrono::milliseconds(200)); }));
  fs::remove_all(machine.hostRoot() / "services");
  EXPECT_TRUE(eventually([&] { return !platform::tcpConnects("127.0.0.1", frontend, std::chrono::milliseconds(200)); }));
  EXPECT_FALSE(fs::exists(machine.hostRoot() / "services"));
}
#endif

}  // namespace
}  // namespace zrk::service
