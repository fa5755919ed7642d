#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "connectivity/availability.h"
#include "connectivity/endpoint.h"
#include "installer/installation.h"

namespace zrk::installer {

// The network operations of the checks after an installation; tests replace them.
struct PostInstallProbes {
  // The probe and timing of the local endpoints (connectivity::check, 15 s of rounds).
  connectivity::Probe probe = connectivity::check;
  connectivity::RetryTiming timing;
  // A direct TCP connection (never through a proxy), closed at once.
  std::function<bool(std::string_view host, connectivity::PortNumber port, std::chrono::milliseconds timeout)> dialDirect;
  // connectivity::TestPort.
  std::function<bool(std::string_view host, connectivity::PortNumber port)> testPort;
  // connectivity::IsPubliclyAvailable with the installer's own arguments.
  std::function<base::Result<bool>(const base::Context& ctx, connectivity::PortNumber port, bool isTest,
                                   std::string_view version)>
      isPubliclyAvailable;
  // Sends a telemetry event with fields; nothing is sent when empty.
  std::function<void(const std::string& name, const std::map<std::string, std::string>& fields)> trackEvent;
};

// The real operations.
PostInstallProbes DefaultPostInstallProbes();

// The installation's probes, or the real ones when it has none.
PostInstallProbes ProbesOf(const Installation& inst);

// The time-out of the public-reachability question and of each remote connection.
inline constexpr std::chrono::seconds kPostInstallDialTimeout{5};

// Asks the operator's service whether the frontend port is reachable from the internet (5 s).
// Inputs: Args.ExecuteSuccessChecks (nothing happens without it), ShellConfiguration
// (FrontendPort, IstTestsystem), IsTestVersion, ZRKVersion. Warnings: "Erreichbarkeitsprüfung
// des ZRK über das Internet über Port <port> ist fehlgeschlagen: <error>" and "Achtung: Das
// ZRK ist über das Internet erreichbar! Bitte schließen Sie den Port <port>.".
void checkPublicAvailability(Installation& inst, const PostInstallProbes& probes);

// endPointChecks, checkRemoteEndpointReachability, prettyConnectivityCheck to the production
// "kts" host on 443 and the link to the information page. Nothing happens without
// Args.ExecuteSuccessChecks or with isUnitTest. The caller then waits for Enter.
void executeSuccessChecks(Installation& inst, const PostInstallProbes& probes);

// Probes the suite's local endpoints of the installed configuration; a warning for each that
// stays unreachable, else "Alle ZRK Endpunkte sind erreichbar".
void endPointChecks(Installation& inst, const PostInstallProbes& probes);

// Connects to the "Update", "vRIX" and "Abrechnungsstrecke" hosts of the environment on 443;
// a warning for each unreachable one and the telemetry event "Post-Install Unerreichbare
// Endpunkte", else "Alle externen Endpunkte sind erreichbar".
void checkRemoteEndpointReachability(Installation& inst, const PostInstallProbes& probes);

// TestPort to `host`:`port` under the spinner "Konnektivitätsprüfung...", then success or
// warning.
void prettyConnectivityCheck(Installation& inst, const PostInstallProbes& probes, std::string_view host,
                             connectivity::PortNumber port);

}  // namespace zrk::installer
