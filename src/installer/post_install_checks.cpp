#include "installer/post_install_checks.h"

#include <fmt/format.h>
#include <zrk/settings.h>

#include "connectivity/public_availability.h"
#include "connectivity/test_port.h"
#include "global/endpoints.h"
#include "platform/tcp_probe.h"
#include "telemetry/telemetry_client.h"

namespace zrk::installer {
namespace {

using connectivity::EndPoint;

constexpr const char* kModuleUnreachable = "Der {}-Fachservice unter dem Port {} ist nicht erreichbar.";
constexpr const char* kProxyUnreachable = "Der {} unter dem Port {} ist nicht erreichbar.";

// The local endpoints of the installed configuration, in the order they are reported.
std::vector<EndPoint> localEndPoints(const config::ShellConfiguration& config) {
  bool internalTls = !config.DisableInternalHTTPS;
  std::vector<EndPoint> endPoints = {
      {.Name = "Frontend-Reverseproxy", .Port = config.FrontendPort, .ErrorMsg = kProxyUnreachable},
      {.Name = "Frontend-Reverseproxy (TLS)", .Port = config.FrontendTLSPort, .IsTLS = true, .ErrorMsg = kProxyUnreachable},
      {.Name = "Backend-Reverseproxy", .Port = config.BackendPort, .IsTLS = internalTls, .ErrorMsg = kProxyUnreachable},
  };
  for (const auto& module : config.ServiceMetaInfos) {
    endPoints.push_back({.Name = module.Name, .Port = module.Port, .IsTLS = internalTls, .ErrorMsg = kModuleUnreachable});
  }
  return endPoints;
}

std::string remoteEnvironment(const Installation& inst) {
  if (auto dev = inst.DevSettings.find("ZRK_DevAbrechnungsstrecke"); dev != inst.DevSettings.end() && dev->second == "true") {
    return std::string(global::environment::dev);
  }
  return std::string(inst.IsTestVersion ? global::environment::test : global::environment::prod);
}

}  // namespace

PostInstallProbes DefaultPostInstallProbes() {
  PostInstallProbes probes;
  probes.dialDirect = platform::tcpConnects;
  probes.testPort = connectivity::TestPort;
  probes.isPubliclyAvailable = [](const base::Context& ctx, connectivity::PortNumber port, bool isTest,
                                  std::string_view version) {
    return connectivity::IsPubliclyAvailable(ctx, "Installer", settings::productName, version, port, isTest, nullptr);
  };
  return probes;
}

PostInstallProbes ProbesOf(const Installation& inst) {
  auto probes = inst.PostInstallProbes ? *inst.PostInstallProbes : DefaultPostInstallProbes();
  if (!probes.trackEvent && inst.TelemetryClient) {
    probes.trackEvent = [client = inst.TelemetryClient](const std::string& name,
                                                        const std::map<std::string, std::string>& fields) {
      client->TrackZRKEventWithFields(name, fields);
    };
  }
  return probes;
}

void checkPublicAvailability(Installation& inst, const PostInstallProbes& probes) {
  if (!inst.Args.ExecuteSuccessChecks || !probes.isPubliclyAvailable) return;
  auto ctx = inst.Context.withTimeout(kPostInstallDialTimeout);
  bool isTest = inst.ShellConfiguration.IstTestsystem || inst.IsTestVersion;
  auto port = inst.ShellConfiguration.FrontendPort;
  auto reachable = probes.isPubliclyAvailable(ctx, port, isTest, inst.ZRKVersion);
  if (!reachable) {
    inst.MH->WarningMessage(fmt::format("Erreichbarkeitsprüfung des ZRK über das Internet über Port {} ist fehlgeschlagen: {}",
                                        port, reachable.error().text()));
  } else if (*reachable) {
    inst.MH->WarningMessage(fmt::format("Achtung: Das ZRK ist über das Internet erreichbar! Bitte schließen Sie den Port {}.", port));
  }
}

void endPointChecks(Installation& inst, const PostInstallProbes& probes) {
  inst.MH->UnstyledConsoleLine("");
  inst.MH->StartSpinner("Prüfe Erreichbarkeit der ZRK Endpunkte...");
  auto endPoints = localEndPoints(inst.ShellConfiguration);
  std::vector<EndPoint*> list;
  for (auto& endPoint : endPoints) list.push_back(&endPoint);
  auto unreachable = connectivity::CheckEndpointAvailabilityWithRetry(probes.probe, list, probes.timing);
  inst.MH->StopSpinner();
  for (const EndPoint* endPoint : unreachable) inst.MH->WarningMessage(connectivity::UnreachableMessage(*endPoint));
  if (unreachable.empty()) inst.MH->SuccessMessage("Alle ZRK Endpunkte sind erreichbar");
}

void checkRemoteEndpointReachability(Installation& inst, const PostInstallProbes& probes) {
  struct Row {
    const char* name;
    std::string_view target;
  };
  static constexpr Row kRows[] = {{"Update", global::target::update}, {"vRIX", global::target::vrix},
                                  {"Abrechnungsstrecke", global::target::kts}};
  std::string environment = remoteEnvironment(inst);
  inst.MH->UnstyledConsoleLine("");
  inst.MH->StartSpinner("Prüfe Erreichbarkeit externer Endpunkte...");
  std::map<std::string, std::string> unreachable;
  for (const Row& row : kRows) {
    std::string host = global::ResolveHost(row.target, environment).value_or("");
    bool reachable = !host.empty() && probes.dialDirect &&
                     probes.dialDirect(host, 443, std::chrono::duration_cast<std::chrono::milliseconds>(kPostInstallDialTimeout));
    if (!reachable) {
      inst.MH->WarningMessage(fmt::format("Der externe Endpunkt {} konnte nicht erreicht werden ({})", row.name, host));
      unreachable[row.name] = host;
    }
  }
  inst.MH->StopSpinner();
  if (unreachable.empty()) {
    inst.MH->SuccessMessage("Alle externen Endpunkte sind erreichbar");
  } else if (probes.trackEvent) {
    probes.trackEvent("Post-Install Unerreichbare Endpunkte", unreachable);
  }
}

void prettyConnectivityCheck(Installation& inst, const PostInstallProbes& probes, std::string_view host,
                             connectivity::PortNumber port) {
  inst.MH->StartSpinner("Konnektivitätsprüfung...");
  if (probes.testPort && probes.testPort(host, port)) {
    inst.MH->SuccessMessage("Konnektivitätsprüfung zum Rechenzentrum erfolgreich!");
  } else {
    inst.MH->WarningMessage("Konnektivitätsprüfung zum Rechenzentrum fehlgeschlagen!");
  }
  inst.MH->StopSpinner();
}

void executeSuccessChecks(Installation& inst, const PostInstallProbes& probes) {
  if (!inst.Args.ExecuteSuccessChecks || inst.isUnitTest) return;
  endPointChecks(inst, probes);
  checkRemoteEndpointReachability(inst, probes);
  inst.MH->UnstyledConsoleLine("");
  prettyConnectivityCheck(inst, probes,
                          global::ResolveEndpoint(global::target::kts, global::environment::prod, global::endpointKind::host).value_or(""),
                          443);
  inst.MH->InfoMessage(fmt::format("Der Link zur Infoseite: http://localhost:{}", inst.ShellConfiguration.FrontendPort));
}

}  // namespace zrk::installer
