// The shell's ports: which ones a configuration names, and a real run of zrk.exe that answers
// HTTP and HTTPS on free loopback ports while a port that is taken stays out.
#include "port_server.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "net/http.h"
#include "platform/process.h"
#include "platform/tcp_listener.h"
#include "support/machine_folders.h"

namespace zrk::shell {
namespace {

TEST(ShellPorts, ThePortsTheConfigurationNames) {
  struct Case {
    std::string json;
    std::vector<std::string> ports;  // "<name>:<port>[s]"
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"FrontendPort": 22220, "FrontendTLSPort": 22225, "BackendPort": 22230,
           "ServiceMetaInfos": [{"Name": "KTS", "Port": 22240}, {"Name": "GUI", "Port": 22270}]})",
       {"FrontendPort:22220", "FrontendTLSPort:22225s", "BackendPort:22230s", "KTS:22240s", "GUI:22270s"}},
      // Internal HTTPS off: the backend and the modules speak plain HTTP, the TLS frontend not.
      {R"({"FrontendTLSPort": 22225, "BackendPort": 22230, "DisableInternalHTTPS": true,
           "ServiceMetaInfos": [{"Name": "KTS", "Port": 22240}]})",
       {"FrontendTLSPort:22225s", "BackendPort:22230", "KTS:22240"}},
      // Only a boolean true turns it off.
      {R"({"BackendPort": 22230, "DisableInternalHTTPS": "true"})", {"BackendPort:22230s"}},
      {R"({"BackendPort": 22230, "DisableInternalHTTPS": false})", {"BackendPort:22230s"}},
      {R"({"FrontendPort": 0, "BackendPort": 70000, "FrontendTLSPort": -1})", {}},
      {R"({"FrontendPort": "22220", "ServiceMetaInfos": [{"Name": "KTS"}, {"Port": 1}, 5, {"Name": 7, "Port": 2}]})", {}},
      {R"({"ServiceMetaInfos": {"Name": "KTS", "Port": 1}})", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& p : portsOf(nlohmann::json::parse(c.json))) {
      got.push_back(p.name + ":" + std::to_string(p.port) + (p.tls ? "s" : ""));
    }
    EXPECT_EQ(got, c.ports) << c.json;
  }
  EXPECT_TRUE(portsOf(nlohmann::json::array()).empty());
}

class ShellRun : public zrk::testing::MachineTest {};

std::string get(const std::string& url, const std::filesystem::path& caFile = {}) {
  net::TransportOptions options;
  options.caFile = caFile;
  auto client = net::NewTransport(options);
  if (!client) return client.error().text();
  net::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(10);
  auto response = (*client)->send(base::Context(), request);
  if (!response) return response.error().text();
  return std::to_string(response->status) + " " + response->body;
}

TEST_F(ShellRun, AnswersOnEveryOpenPortAndLogsTheOneItCannotOpen) {
  auto taken = platform::listenTcp("127.0.0.1", 0);
  ASSERT_TRUE(taken.has_value());
  std::uint16_t ports[3];
  for (auto& port : ports) port = (*platform::listenTcp("127.0.0.1", 0))->port();
  const auto config = dir / "zrk_config.json";
  std::ofstream(config) << "{\"FrontendPort\": " << ports[0] << ", \"FrontendTLSPort\": " << ports[1]
                        << ", \"BackendPort\": " << (*taken)->port() << ", \"ServiceMetaInfos\": [{\"Name\": \"WOT\", \"Port\": "
                        << ports[2] << "}]}";

  base::Context run = base::Context().withTimeout(std::chrono::seconds(60));
  const std::vector<std::string> args{"-config", config.string(), "-stopfile", (dir / "stop").string()};
  std::optional<base::Result<platform::process::Output>> output;
  std::thread shell([&] { output = platform::process::runAndCollect(ZRK_SHELL_EXE, args, run); });

  std::string first;
  for (int i = 0; i < 800; ++i) {  // up to 20 s: a first start under Wine can be slow
    first = get("http://127.0.0.1:" + std::to_string(ports[0]) + "/");
    if (first.starts_with("200")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(first, "200 ZRK FrontendPort läuft\n");
  // Internal HTTPS is on: the module answers over HTTPS with the same certificate.
  EXPECT_EQ(get("https://localhost:" + std::to_string(ports[2]) + "/status", dir / "zrk_shell_tls.pem"),
            "200 ZRK WOT läuft\n");
  EXPECT_NE(get("http://127.0.0.1:" + std::to_string(ports[2]) + "/status"), "200 ZRK WOT läuft\n");
  // The certificate the shell made at start is written beside the configuration, and it
  // names the host.
  EXPECT_EQ(get("https://localhost:" + std::to_string(ports[1]) + "/", dir / "zrk_shell_tls.pem"),
            "200 ZRK FrontendTLSPort läuft\n");
  EXPECT_NE(get("https://localhost:" + std::to_string(ports[1]) + "/"), "200 ZRK FrontendTLSPort läuft\n");

  std::ofstream(dir / "stop") << "";
  shell.join();
  ASSERT_TRUE(output && output->has_value()) << (output ? (*output).error().text() : "");
  EXPECT_EQ((*output)->exitCode, 0);
  const std::string& text = (*output)->text;
  EXPECT_NE(text.find("BackendPort " + std::to_string((*taken)->port()) + " konnte nicht geöffnet werden: "),
            std::string::npos) << text;
  EXPECT_NE(text.find("ZRK-Shell beendet"), std::string::npos) << text;
}

}  // namespace
}  // namespace zrk::shell
