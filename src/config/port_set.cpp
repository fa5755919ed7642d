#include "config/port_set.h"

#include "global/utf8_path.h"
#include "platform/disk_space.h"
#include "platform/tcp_probe.h"

namespace zrk::config {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool TestPort(std::string_view host, PortNumber port) { return platform::tcpConnects(host, port, kPortProbeTimeout); }

base::Result<PortSet> FindOpenPortSet(PortSet bases, int tries, int step, const PortProbe& probe) {
  PortSet ports = bases;
  for (int i = 0; i < tries; ++i) {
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
  config.BackendPort = ports[1];
  config.DevSettings = behavior::DevSettings{};
  config.ServiceMetaInfos.clear();
  const std::array<std::string_view, 4> modules{"KTS", "DRX", "WOT", "GUI"};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    config.ServiceMetaInfos.push_back(ServiceMetaInfo{
        .Name = std::string(modules[i]),
        .Port = ports[i + 2],
        .ExecutableName = fmt::format("QuenzRZ.ZRK.{}.Service", modules[i]),
        .Path = std::string(modules[i]),
    });
  }
}

std::string VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return std::string(path.substr(0, 2));
  }
  // "\\server\share": two separators, a server name, a separator, a share name.
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    std::size_t serverEnd = 2;
    while (serverEnd < path.size() && !isSeparator(path[serverEnd])) ++serverEnd;
    if (serverEnd + 1 < path.size() && !isSeparator(path[serverEnd + 1])) {
      std::size_t shareEnd = serverEnd + 1;
      while (shareEnd < path.size() && !isSeparator(path[shareEnd])) ++shareEnd;
      return std::string(path.substr(0, shareEnd));
    }
  }
  return {};
}

std::uint64_t CheckFreeDiskSpace(const std::filesystem::path& path) {
  std::string volume = VolumeName(global::utf8Of(path));
  if (volume.empty()) volume = "/";
  return platform::totalFreeBytes(volume);
}

}  // namespace zrk::config
