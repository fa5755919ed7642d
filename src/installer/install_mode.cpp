#include "installer/install_mode.h"

#include <chrono>

#include <zrk/settings.h>

#include "behavior/retry.h"
#include "config/shell_configuration.h"
#include "global/utf8_path.h"
#include "installer/archive_steps.h"
#include "installer/certificate_step.h"
#include "installer/installation_folder.h"
#include "installer/rollback.h"
#include "installer/signature_steps.h"
#include "installer/suite_folders.h"
#include "service/apps_and_features.h"
#include "service/service_handler.h"

namespace zrk::installer {
namespace {

using steps::Outcome;

std::filesystem::path installFolder(const Installation& inst) {
  return global::pathOfUtf8(inst.ShellConfiguration.InstallPath);
}

// The shell as the service operations take it: without its extension.
std::filesystem::path shellPathWithoutExtension(const Installation& inst) { return installFolder(inst) / "zrk"; }

const behavior::SleepFunction& retrySleep(const Installation& inst) {
  static const behavior::SleepFunction real = behavior::SleepForReal;
  return inst.RetrySleep ? inst.RetrySleep : real;
}

base::Result<void> retryFileWork(const Installation& inst, const base::Context& ctx,
                                 const std::function<base::Result<void>()>& work) {
  return behavior::RetryWithSleep(ctx, kFileRetries, kFileRetryPause, work, retrySleep(inst));
}

base::Error noServiceHandler() { return base::Error("es ist keine Dienstverwaltung angebunden"); }

// After a stop that reported an error: whether the service is stopped all the same, or gone (a
// service a killed run had marked for deletion goes once it has stopped, so its status can no
// longer be queried).
bool serviceIsGoneOrStopped(const Installation& inst) {
  if (!inst.Svc->IsServiceRunning) return false;
  auto running = inst.Svc->IsServiceRunning(service::kServiceName);
  return running ? !*running : base::is(running.error(), base::Kind::NotExist);
}

steps::StepFunction bound(Installation& inst, Outcome (*step)(Installation&, const base::Context&)) {
  return [&inst, step](const base::Context& ctx) { return step(inst, ctx); };
}

}  // namespace

void SetupInstallSteps(Installation& inst) {
  auto& steps = *inst.steps;
  const bool earlier = inst.HasShellInstallation;
  steps.Add(VerifyPayloadSignatureStep(inst), std::string(kVerifyPayloadSignatureStepName));
  if (earlier && inst.ShellStatus == ServiceStatus::Running) {
    steps.Add(bound(inst, stopShellService), std::string(kStopServiceStepName));
  }
  if (earlier && inst.ShellStatus != ServiceStatus::Unknown) {
    steps.Add(bound(inst, uninstallShellService), std::string(kUninstallServiceStepName));
  }
  steps.Add(bound(inst, cleanInstallFolder), std::string(kCleanInstallFolderStepName));
  if (!inst.KeepOldLogs) steps.Add(bound(inst, moveOldLogFiles), std::string(kMoveOldLogsStepName));
  steps.Add(bound(inst, writeConfigFile), std::string(kWriteConfigStepName));
  steps.Add(ExtractPayloadStep(inst), std::string(kExtractPayloadStepName));
  steps.Add(VerifyIndexSignatureStep(inst), std::string(kVerifyIndexSignatureStepName));
  steps.Add(ExtractAssetsStep(inst), std::string(kExtractAssetsStepName));
  steps.Add(RemoveIndexFilesStep(inst), std::string(kRemoveIndexStepName));
  steps.Add(CopyUpdateFilesStep(inst), std::string(kCopyUpdateFilesStepName));
  steps.Add(SetExecutePermissionsStep(inst), std::string(kSetExecutePermissionsStepName));
  if (inst.Args.Cert) steps.Add(bound(inst, installZRKCertificate), std::string(kInstallCertificateStepName));
  steps.Add(bound(inst, installShellService), std::string(kInstallServiceStepName));
  inst.RestoreAfterFailedRun = [&inst] { restoreEarlierInstallation(inst); };
}

Outcome stopShellService(Installation& inst, const base::Context&) {
  if (inst.ShellStatus != ServiceStatus::Running) return steps::ok();
  if (!inst.Svc || !inst.Svc->StopShellService) return steps::failed(kExitServiceStop, noServiceHandler());
  noteServiceChange(inst);
  if (auto stopped = inst.Svc->StopShellService(service::kServiceName); !stopped && !serviceIsGoneOrStopped(inst)) {
    return steps::failed(kExitServiceStop, stopped.error());
  }
  return steps::ok();
}

Outcome uninstallShellService(Installation& inst, const base::Context&) {
  if (inst.ShellStatus == ServiceStatus::Unknown) return steps::ok();
  if (!inst.Svc || !inst.Svc->UninstallShellService) {
    return steps::failed(kExitServiceUninstall, base::wrap("konnte ZRK-Dienst nicht deinstallieren", noServiceHandler()));
  }
  noteServiceChange(inst);
  // A service that went meanwhile (one a killed run had marked for deletion) is removed already.
  if (auto removed = inst.Svc->UninstallShellService(shellPathWithoutExtension(inst), service::kServiceName);
      !removed && !base::is(removed.error(), base::Kind::NotExist)) {
    return steps::failed(kExitServiceUninstall, base::wrap("konnte ZRK-Dienst nicht deinstallieren", removed.error()));
  }
  return steps::ok();
}

Outcome cleanInstallFolder(Installation& inst, const base::Context& ctx) {
  const auto folder = installFolder(inst);
  const auto earlier = earlierInstallationFolder(inst);
  for (const auto& checked : {folder, earlier}) {
    if (checked.empty() || recordVouchesFor(inst, checked)) continue;
    if (auto ours = checkFolderHoldsOnlyTheSuite(checked, global::pathOfUtf8(inst.ShellDisplayInstallationPath)); !ours) {
      return steps::failed(kExitCleanInstallFolder, base::wrap("Der Installationsordner wird nicht geleert", ours.error()));
    }
  }
  // The earlier installation is set aside, not deleted, until the new one is complete.
  if (auto setAside = setAsideEarlierInstallation(inst, ctx); !setAside) {
    return steps::failed(kExitCleanInstallFolder, setAside.error());
  }
  // The new folder is made with the installation's rights (or taken over when foreign).
  if (auto secured = SecureInstallFolder(inst); !secured) {
    return steps::failed(kExitCleanInstallFolder, secured.error());
  }
  return steps::ok();
}

Outcome moveOldLogFiles(Installation& inst, const base::Context& ctx) {
  const auto folder = inst.ConfigDir();
  const std::vector<std::string> keep = {inst.InstallerLogFileName};
  if (auto moved = retryFileWork(inst, ctx, [&] { return config::MoveOldFiles(folder, keep); }); !moved) {
    return steps::failed(kExitMoveOldLogs, moved.error());
  }
  return steps::ok();
}

Outcome writeConfigFile(Installation& inst, const base::Context&) {
  auto& config = inst.ShellConfiguration;
  for (const auto& [key, value] : inst.DevSettings) config.DevSettings[key] = value;
  config.TelemetryEndDate = inst.Args.TelemetryEndDateRaw;
  config::AddDefaultServiceMetaInfos(config);
  const auto folder = inst.ConfigDir();
  if (auto written = config.ToFile(folder / global::pathOfUtf8(config::kConfigFileName)); !written) {
    return steps::failed(kExitConfigWrite, written.error());
  }
  if (auto written = config.SchemaToFile(folder / global::pathOfUtf8(config::kSchemaFileName)); !written) {
    return steps::failed(kExitSchemaWrite, written.error());
  }
  return steps::ok();
}

// A service that this step created stays registered when a later part of the step fails.
// Without its entry in the list of installed programs the next run takes the machine for a
// fresh one and would fail at "existiert bereits" for good, so the step removes it again.
void removeServiceOfThisStep(Installation& inst) {
  if (inst.Svc && inst.Svc->UninstallShellService) {
    (void)inst.Svc->UninstallShellService(shellPathWithoutExtension(inst), service::kServiceName);
  }
}

// How long a service that was just started gets to accept the stop control.
constexpr int kStopAttemptsOfAStartedService = 20;
constexpr std::chrono::milliseconds kPauseBeforeTheNextStop{500};

// The same for a service this step has started: it is stopped first. A service that is still
// starting refuses the stop control, and one deleted without stopping keeps running, marked
// for deletion, so that its name stays taken until it stops, which it never would by itself.
void removeStartedServiceOfThisStep(Installation& inst) {
  if (inst.Svc && inst.Svc->StopShellService) {
    (void)behavior::RetryWithSleep(
        base::Context(), kStopAttemptsOfAStartedService - 1, kPauseBeforeTheNextStop,
        [&inst] { return inst.Svc->StopShellService(service::kServiceName); }, retrySleep(inst));
  }
  removeServiceOfThisStep(inst);
}

Outcome installShellService(Installation& inst, const base::Context&) {
  if (!inst.Svc || !inst.Svc->InstallShellService) {
    return steps::failed(kExitServiceInstall, base::wrap("konnte ZRK-Dienst nicht installieren", noServiceHandler()));
  }
  noteServiceChange(inst);
  if (auto installed = inst.Svc->InstallShellService(shellPathWithoutExtension(inst), service::kServiceName);
      !installed) {
    // A service that existed before this step is not this step's to remove.
    if (!base::is(installed.error(), base::Kind::Exist)) removeServiceOfThisStep(inst);
    return steps::failed(kExitServiceInstall, base::wrap("konnte ZRK-Dienst nicht installieren", installed.error()));
  }
  const auto entry = service::NewConfig(settings::publisherUrl, settings::supportEmail,
                                        installFolder(inst) / global::pathOfUtf8(kShellExecutableName), "-uninstall");
  auto added = inst.AddToAppsAndFeaturesList ? inst.AddToAppsAndFeaturesList(entry)
                                             : base::Result<void>(base::fail(noServiceHandler()));
  if (!added) {
    removeStartedServiceOfThisStep(inst);
    return steps::failed(kExitAppsAndFeatures,
                         base::wrap("konnte ZRK-Dienst nicht zur Apps- und Featuresliste hinzufügen", added.error()));
  }
  // The new installation is complete: what was set aside of the earlier one goes.
  if (auto discarded = discardSetAside(inst); !discarded) {
    inst.MH->WarningMessage("Die Sicherung der vorherigen Installation konnte nicht entfernt werden: " +
                            discarded.error().text());
  }
  return steps::ok();
}

}  // namespace zrk::installer
