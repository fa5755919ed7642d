#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "platform/tcp_listener.h"

namespace zrk::shell {

// One local port of the suite, as the configuration names it.
struct LocalPort {
  std::string name;  // "FrontendPort", "FrontendTLSPort", "BackendPort" or a module's name
  std::uint16_t port = 0;
  bool tls = false;
};

// The ports that the configuration names: the frontend (HTTP), the frontend TLS port (HTTPS),
// the backend and each module of "ServiceMetaInfos" (these two over HTTPS unless
// "DisableInternalHTTPS" is true). Ports that are absent, zero or out of
// range are left out, so a configuration without ports opens nothing.
std::vector<LocalPort> portsOf(const nlohmann::json& config);

// The answer to any HTTP request on a port: a 200 response that names the port's role.
std::string httpAnswer(std::string_view portName);

// Something that turns an accepted connection into the stream the HTTP answer is written on
// (the TLS port's handshake); empty for plain HTTP.
class StreamWrapper {
 public:
  virtual ~StreamWrapper() = default;
  // Reads the request and writes the answer over the TLS session on `connection`.
  virtual base::Result<void> serve(platform::TcpConnection& connection, std::string_view answer) = 0;
};

// Listens on 127.0.0.1 on each port and answers every request until `stop` ends. A port that
// cannot be opened is reported through `log` and the others still open. All ports listen
// before the first request is answered.
class PortServer {
 public:
  using Log = std::function<void(const std::string&)>;
  PortServer(const std::vector<LocalPort>& ports, std::shared_ptr<StreamWrapper> tls, const base::Context& stop,
             Log log);
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;
  // Waits for the listeners to close; `stop` must have ended.
  ~PortServer();
  // The number of ports that are open.
  std::size_t openCount() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace zrk::shell
