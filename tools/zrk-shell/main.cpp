// The demo suite's shell: a small stand-in for the supervising service. Started by the
// service control manager (without arguments) it runs as the service "QuenzVeltrana"; run
// with arguments from a console it
// reads the configuration named with "-config", reports that it runs, and ends cleanly on an
// interrupt or terminate signal or when its stop file appears. Either way, while it runs it
// answers HTTP on the ports its configuration names, on 127.0.0.1 only: plain on the frontend
// port, HTTPS with a self-signed certificate it makes at start on the frontend TLS port, and
// on the backend and module ports HTTPS unless "DisableInternalHTTPS" is true.
//
//   zrk.exe -config <zrk_config.json> [-stopfile <path>]
//
// The stop file defaults to $ZRK_SHELL_STOP_FILE, else "zrk.stop" beside the configuration.
// As a service it reads "zrk_config.json" beside its executable, else the one in the suite's
// configuration folder (the environment's ProgramData when it holds one, else the machine's
// program-data folder: Windows' known folder, whatever the service's environment says), and logs to "zrk_shell.log" beside that configuration (beside
// the executable when that folder is missing). The HTTPS certificate is written to
// "zrk_shell_tls.pem" beside the configuration.
// Exit status: 0 after a clean stop, 2 for a bad command line or configuration. From a console,
// $ZRK_SHELL_EXIT_STATUS (a number) replaces the 0 of a clean stop, so that callers can be
// shown a shell that ends with a failure.
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "crypto/tls_server.h"
#include "global/folders.h"
#include "global/utf8_path.h"
#include "platform/environment.h"
#include "platform/self_path.h"
#include "platform/service_manager.h"
#include "platform/signals.h"
#include "port_server.h"

namespace {

namespace fs = std::filesystem;
using zrk::global::pathOfUtf8;
using zrk::global::utf8Of;

constexpr int kExitUsage = 2;
constexpr int kMaxJsonDepth = 64;
constexpr std::string_view kServiceName = "QuenzVeltrana";
constexpr std::string_view kCertificateFile = "zrk_shell_tls.pem";

struct Options {
  fs::path config;
  fs::path stopFile;
};

// Accepts "-name value", "-name=value" and the same with two dashes.
bool parseArgs(int argc, char** argv, Options& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "-config" && name != "-stopfile") {
      problem = "unbekannte Option " + std::string(argv[i]);
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        problem = "die Option " + std::string(name) + " braucht einen Wert";
        return false;
      }
      value = argv[++i];
    }
    (name == "-config" ? options.config : options.stopFile) = pathOfUtf8(*value);
  }
  if (options.config.empty()) {
    problem = "die Option -config fehlt";
    return false;
  }
  return true;
}

// True when the environment asks the shell not to update itself (ZRK_SkipUpdate=true, the
// value in any letter case).
bool skipsUpdate() {
  auto value = zrk::platform::getEnv("ZRK_SkipUpdate");
  if (!value) return false;
  std::string lower = *value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "true";
}

// Parses the configuration with a nesting limit; nothing, with the reason, when it is unusable.
std::optional<nlohmann::json> readConfiguration(const fs::path& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "die Konfiguration " + utf8Of(path) + " konnte nicht geöffnet werden";
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool tooDeep = false;
  auto limit = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth > kMaxJsonDepth) {
      tooDeep = true;
    }
    return !tooDeep;
  };
  nlohmann::json parsed = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
  if (tooDeep || parsed.is_discarded() || !parsed.is_object()) {
    problem = "die Konfiguration " + utf8Of(path) + " ist kein gültiges JSON-Objekt";
    return std::nullopt;
  }
  return parsed;
}

// The HTTPS identity of this run, made only when the configuration names a TLS port.
class TlsAnswer final : public zrk::shell::StreamWrapper {
 public:
  explicit TlsAnswer(std::shared_ptr<zrk::crypto::TlsServer> server) : server_(std::move(server)) {}
  zrk::base::Result<void> serve(zrk::platform::TcpConnection& connection, std::string_view answer) override {
    auto session = server_->accept(connection, connection);
    if (!session) return zrk::base::fail(session.error());
    std::string head;
    std::uint8_t buffer[1024];
    while (head.size() < 16 * 1024 && head.find("\r\n\r\n") == std::string::npos) {
      auto n = (*session)->read(buffer);
      if (!n || *n == 0) break;
      head.append(reinterpret_cast<const char*>(buffer), *n);
    }
    return (*session)->write(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
  }

 private:
  std::shared_ptr<zrk::crypto::TlsServer> server_;
};

// The certificate is written as PEM to `certificateFile`, for clients that want to trust it.
std::shared_ptr<zrk::shell::StreamWrapper> tlsFor(const std::vector<zrk::shell::LocalPort>& ports,
                                                   const fs::path& certificateFile,
                                                   const zrk::shell::PortServer::Log& log) {
  bool wanted = std::ranges::any_of(ports, [](const auto& p) { return p.tls; });
  if (!wanted) return nullptr;
  const std::string dns[] = {"localhost"};
  const std::string ips[] = {"127.0.0.1"};
  auto server = zrk::crypto::NewSelfSignedTlsServer("localhost", dns, ips);
  if (!server) {
    log("das TLS-Zertifikat konnte nicht erstellt werden: " + server.error().text());
    return nullptr;
  }
  std::ofstream out(certificateFile, std::ios::binary | std::ios::trunc);
  out << (*server)->certificatePem();
  if (!out) log("das TLS-Zertifikat konnte nicht nach " + utf8Of(certificateFile) + " geschrieben werden");
  return std::make_shared<TlsAnswer>(std::move(*server));
}

// The configuration a service run reads: beside the executable, else in the configuration
// folder that the environment names when it holds one (a test machine points ProgramData
// elsewhere), else in the machine's configuration folder as the system defines it (a
// service's environment need not name it: Wine gives its services ProgramData=C:\users\Public).
fs::path serviceConfigurationPath() {
  std::vector<fs::path> candidates;
  if (auto self = zrk::platform::selfExecutablePath()) candidates.push_back(self->parent_path() / "zrk_config.json");
  candidates.push_back(zrk::global::DefaultZRKConfigDirectory() / "zrk_config.json");
  const fs::path machine = zrk::global::MachineZRKConfigDirectory() / "zrk_config.json";
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return machine;
}

// The log beside the configuration; beside the executable when the configuration's folder is
// missing, so that a service without its configuration still says why it opens no ports.
fs::path serviceLogPath(const fs::path& configPath) {
  std::error_code ec;
  if (fs::is_directory(configPath.parent_path(), ec)) return configPath.parent_path() / "zrk_shell.log";
  auto self = zrk::platform::selfExecutablePath();
  return self ? self->parent_path() / "zrk_shell.log" : configPath.parent_path() / "zrk_shell.log";
}

void runService(zrk::platform::scm::ServiceReporter& reporter, const zrk::base::Context& stop) {
  using zrk::platform::scm::State;
  reporter.report(State::StartPending);
  const fs::path configPath = serviceConfigurationPath();
  std::mutex logLock;
  const fs::path logPath = serviceLogPath(configPath);
  auto log = [&](const std::string& line) {
    std::lock_guard guard(logLock);
    std::ofstream(logPath, std::ios::app) << line << "\n";
  };
  std::string problem;
  auto config = readConfiguration(configPath, problem);
  if (!config) log(problem);  // the service runs without ports rather than failing its start
  auto ports = config ? zrk::shell::portsOf(*config) : std::vector<zrk::shell::LocalPort>{};
  {
    zrk::shell::PortServer server(ports, tlsFor(ports, configPath.parent_path() / kCertificateFile, log), stop, log);
    reporter.report(State::Running);
    log("ZRK-Shell läuft als Dienst mit der Konfiguration " + utf8Of(configPath));
    stop.waitFor(std::chrono::hours(24 * 365 * 100));
    reporter.report(State::StopPending);
  }
  log("ZRK-Shell beendet");
  reporter.report(State::Stopped);
}

int runConsole(int argc, char** argv) {
  Options options;
  std::string problem;
  std::optional<nlohmann::json> config;
  if (!parseArgs(argc, argv, options, problem) || !(config = readConfiguration(options.config, problem))) {
    std::cerr << "zrk: " << problem << "\n";
    return kExitUsage;
  }
  if (options.stopFile.empty()) {
    auto fromEnv = zrk::platform::getEnv("ZRK_SHELL_STOP_FILE");
    options.stopFile = fromEnv ? pathOfUtf8(*fromEnv) : fs::absolute(options.config).parent_path() / "zrk.stop";
  }

  zrk::base::Context ctx;
  zrk::platform::cancelOnInterrupt(ctx);
  std::mutex logLock;
  auto log = [&](const std::string& line) {
    std::lock_guard guard(logLock);
    std::cerr << "zrk: " << line << std::endl;
  };
  auto ports = zrk::shell::portsOf(*config);
  zrk::base::Context serving = ctx.child();
  {
    zrk::shell::PortServer server(
        ports, tlsFor(ports, fs::absolute(options.config).parent_path() / kCertificateFile, log), serving, log);
    std::cout << "ZRK-Shell läuft mit der Konfiguration " << utf8Of(options.config) << std::endl;
    if (skipsUpdate()) std::cout << "Selbstaktualisierung: aus" << std::endl;
    for (;;) {
      std::error_code ec;
      if (fs::exists(options.stopFile, ec)) break;
      if (!ctx.waitFor(std::chrono::milliseconds(100))) break;
    }
    serving.cancel();
  }
  std::cout << "ZRK-Shell beendet" << std::endl;
  if (auto status = zrk::platform::getEnv("ZRK_SHELL_EXIT_STATUS")) {
    int value = 0;
    auto [end, ec] = std::from_chars(status->data(), status->data() + status->size(), value);
    if (ec == std::errc() && end == status->data() + status->size()) return value;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The service control manager starts the service without arguments; a run with arguments is
  // a console run and never offers itself to the manager (Wine would hand such a process the
  // control pipe of whichever service is starting at that moment).
  if (argc == 1 && zrk::platform::scm::serveAsService(kServiceName, runService)) return 0;
  return runConsole(argc, argv);
}
