#include "installer/uninstall_mode.h"

#include <fmt/format.h>

#include "config/shell_service_configuration.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "installer/purge_script.h"
#include "installer/rollback.h"
#include "platform/temp_dir.h"
#include "service/service_handler.h"

namespace zrk::installer {
namespace {

// The installation folder that the configuration names, else the default folder.
std::string installedFolder(Installation& inst) {
  auto config = config::shell::ShellConfiguration::FromFile(inst.ConfigDir() / global::pathOfUtf8(config::kConfigFileName));
  if (!config) {
    inst.MH->UnstyledConsoleLinef("Es ist ein Fehler beim Ermitteln der Konfiguration aufgetreten: {}",
                                  config.error().text());
    return global::utf8Of(inst.DefaultValues.InstallPath);
  }
  return (*config)->GetAppInstallPath();
}

}  // namespace

void addUninstallSteps(Installation& inst) {
  inst.steps->Add([&inst](const base::Context& ctx) { return uninstallZRK(inst, ctx); }, std::string(kUninstallStepName));
}

base::Result<void> RemoveZRK(Installation& inst) {
  if (!inst.IsZRKServiceInstalled || !inst.IsZRKServiceInstalled()) return {};
  auto removeService = [&]() -> base::Result<void> {
    if (!inst.Svc || !inst.Svc->UninstallShellService) {
      return base::fail(base::Error("es ist keine Dienstverwaltung angebunden"));
    }
    return inst.Svc->UninstallShellService({}, service::kServiceName);
  };
  if (auto removed = removeService(); !removed) {
    return base::fail(base::wrap(fmt::format("konnte den Service {} nicht deinstallieren", service::kServiceName),
                                 removed.error()));
  }
  if (!inst.RemoveFromAppsAndFeaturesList) return base::fail(base::Error("es ist keine Registrierung angebunden"));
  return inst.RemoveFromAppsAndFeaturesList();
}

steps::Outcome uninstallZRK(Installation& inst, const base::Context&) {
  inst.MH->UnstyledConsoleLine("Das ZRK wird deinstalliert...");
  const std::string folder = installedFolder(inst);
  if (auto removed = RemoveZRK(inst); !removed) return steps::failed(kExitFailure, removed.error());
  // What a replacement had set aside goes with the installation.
  (void)removeSetAside(global::pathOfUtf8(folder), inst.ConfigDir(), inst.IOHandler);
  auto purged = CreateAndRunPurgeScript(folder, platform::tempRoot(), inst.IOHandler, inst.StartDetached);
  if (!purged) {
    inst.MH->UnstyledConsoleLinef("Bei der Deinstallation ist ein Fehler aufgetreten: {}", purged.error().text());
  }
  inst.MH->UnstyledConsoleLine("Die Deinstallation des ZRKs war erfolgreich.");
  inst.MH->UnstyledConsoleLine(
      "Konfigurations- und Installationsdateien werden noch aufgeräumt. Dies kann einige Sekunden dauern.");
  return steps::ok();
}

}  // namespace zrk::installer
