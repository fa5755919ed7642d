// An HTTP proxy that opens CONNECT tunnels, once over plain TCP ("proxy") and once behind TLS
// ("tlsProxy"). It answers 200 when the target accepts a TCP connection and 502 otherwise,
// 405 to any other method, and 407 with a "Proxy-Authenticate" challenge when the role is
// switched to "status:407". The setting "resolve:<name>" of a proxy role names the address
// the proxy uses for the target host <name>, like a hosts file of its own. No bytes are relayed: the clients of this project only test
// that a tunnel opens.

#include <charconv>

#include "platform/tcp_probe.h"
#include "roles.h"
#include "standin.h"

namespace zrk::standin {
namespace {

std::uint16_t parsePort(std::string_view text) {
  std::uint16_t port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

bool targetAnswers(const StandIn& standIn, const std::string& role, std::string_view target) {
  auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = target.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (std::string alias = standIn.value(role, "resolve:" + std::string(host)); !alias.empty()) {
    return platform::tcpConnects(alias, parsePort(target.substr(colon + 1)), std::chrono::seconds(2));
  }
  std::uint16_t port = 0;
  auto portText = target.substr(colon + 1);
  if (std::from_chars(portText.data(), portText.data() + portText.size(), port).ec != std::errc{}) return false;
  return platform::tcpConnects(host, port, std::chrono::seconds(2));
}

void addProxy(StandIn& standIn, const std::string& role, bool tls) {
  httplib::Server& server = standIn.addRole(role, tls);
  server.set_pre_routing_handler([&standIn, role](const httplib::Request& req, httplib::Response& res) {
    standIn.record(role, req);
    std::string failure = standIn.failure(role);
    if (req.method != "CONNECT") {
      res.status = 405;
    } else if (failure == "status:407") {
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"zrk-standin\"");
    } else {
      res.status = targetAnswers(standIn, role, req.target) ? 200 : 502;
    }
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
}

}  // namespace

void registerConnectProxy(StandIn& standIn) {
  addProxy(standIn, "proxy", false);
  addProxy(standIn, "tlsProxy", true);
}

}  // namespace zrk::standin
