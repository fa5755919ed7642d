/*
 * Finds a set of ports on which nothing answers and fills a configuration for a run with them. The
 * search takes its probe as a parameter, so it can run without real connections.
 */
#include "config/port_set.h"

#include "platform/tcp_probe.h"

namespace zrk::config {

bool TestPort(std::string_view host, PortNumber port) { return platform::tcpConnects(host, port, kPortProbeTimeout); }

base::Result<PortSet> FindOpenPortSet(PortSet bases, int tries, int step, const PortProbe& probe) {
  PortSet ports = bases;
  for (int i = 0; i < tries; ++i) {
    // `ports` carries over from try to try, so the offsets add up: with step 100 the third try
    // lies at 100 + 200 = 300.
    for (auto& port : ports) port = static_cast<PortNumber>(port + i * step);
    bool allFree = true;
    for (PortNumber port : ports) {
      if (probe("localhost", port)) {
        allFree = false;
        break;
      }
    }
    if (allFree) return ports;
  }
  return base::fail(base::Error("keinen offenen Satz Ports gefunden"));
}

void SetupRunConfig(ShellConfiguration& config, const PortSet& ports) {
  config.DatabaseDirectory = "Database";
  config.FrontendPort = ports[0];
  config.FrontendTLSPort = ports[1];
  config.BackendPort = ports[2];
  config.DevSettings = behavior::DevSettings{};
  config.ServiceMetaInfos.clear();
  // The order must match the last four places of PortSet, because module i takes ports[i + 3].
  const std::array<std::string_view, 4> modules{"KTS", "DRX", "WOT", "GUI"};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    config.ServiceMetaInfos.push_back(ServiceMetaInfo{
        .Name = std::string(modules[i]),
        .Port = ports[i + 3],
        .ExecutableName = fmt::format("QuenzRZ.ZRK.{}.Service", modules[i]),
        .Path = std::string(modules[i]),
    });
  }
}

}  // namespace zrk::config
