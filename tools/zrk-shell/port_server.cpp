#include "port_server.h"

#include <fmt/format.h>

namespace zrk::shell {
namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr std::uint64_t kMaxPort = 65535;

std::optional<std::uint16_t> portValue(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto number = value.get<std::uint64_t>();
  if (number == 0 || number > kMaxPort) return std::nullopt;
  return static_cast<std::uint16_t>(number);
}

// Reads up to the blank line that ends the request head; a peer that sends more, closes or
// is too slow is simply answered (or dropped).
void readRequestHead(platform::TcpConnection& connection) {
  std::string head;
  std::uint8_t buffer[1024];
  while (head.size() < kMaxRequestHead && head.find("\r\n\r\n") == std::string::npos) {
    auto n = connection.read(buffer);
    if (!n || *n == 0) return;
    head.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

void serveConnection(platform::TcpConnection& connection, const LocalPort& entry, StreamWrapper* tls) {
  connection.setTimeout(std::chrono::seconds(5));
  const std::string answer = httpAnswer(entry.name);
  if (entry.tls) {
    if (tls != nullptr) (void)tls->serve(connection, answer);
    return;
  }
  readRequestHead(connection);
  (void)connection.write(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
}

}  // namespace

std::vector<LocalPort> portsOf(const nlohmann::json& config) {
  std::vector<LocalPort> ports;
  if (!config.is_object()) return ports;
  // The backend and the modules speak HTTPS unless the configuration turns internal HTTPS off.
  auto disable = config.find("DisableInternalHTTPS");
  const bool internalTls = !(disable != config.end() && disable->is_boolean() && disable->get<bool>());
  for (auto [key, tls] : {std::pair{"FrontendPort", false}, {"FrontendTLSPort", true}, {"BackendPort", internalTls}}) {
    if (auto it = config.find(key); it != config.end()) {
      if (auto port = portValue(*it)) ports.push_back({key, *port, tls});
    }
  }
  if (auto modules = config.find("ServiceMetaInfos"); modules != config.end() && modules->is_array()) {
    for (const auto& module : *modules) {
      if (!module.is_object()) continue;
      auto name = module.find("Name");
      auto port = module.find("Port");
      if (name == module.end() || !name->is_string() || port == module.end()) continue;
      if (auto value = portValue(*port)) ports.push_back({name->get<std::string>(), *value, internalTls});
    }
  }
  return ports;
}

std::string httpAnswer(std::string_view portName) {
  const std::string body = fmt::format("ZRK {} läuft\n", portName);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

PortServer::PortServer(const std::vector<LocalPort>& ports, std::shared_ptr<StreamWrapper> tls,
                       const base::Context& stop, Log log) {
  // Every port listens before any answers: a client that reached one port finds all the
  // others open as well.
  std::vector<std::pair<std::shared_ptr<platform::TcpListener>, LocalPort>> open;
  for (const auto& entry : ports) {
    if (entry.tls && !tls) {
      log(fmt::format("{} {}: kein TLS-Zertifikat, der Port bleibt geschlossen", entry.name, entry.port));
      continue;
    }
    auto listener = platform::listenTcp("127.0.0.1", entry.port);
    if (!listener) {
      log(fmt::format("{} {} konnte nicht geöffnet werden: {}", entry.name, entry.port, listener.error().text()));
      continue;
    }
    log(fmt::format("{} {} ist offen{}", entry.name, entry.port, entry.tls ? " (HTTPS)" : ""));
    open.emplace_back(std::shared_ptr<platform::TcpListener>(std::move(*listener)), entry);
  }
  for (const auto& item : open) {
    threads_.emplace_back([listener = item.first, entry = item.second, tls, stop] {
      for (;;) {
        auto connection = listener->accept(stop);
        if (!connection) return;
        serveConnection(**connection, entry, tls.get());
      }
    });
  }
}

PortServer::~PortServer() {
  for (auto& thread : threads_) thread.join();
}

}  // namespace zrk::shell
