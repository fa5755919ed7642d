#include "installer/uninstall_mode.h"

#include <optional>

#include <fmt/format.h>

#include "behavior/retry.h"
#include "global/utf8_path.h"
#include "installer/exit_codes.h"
#include "installer/installation_folder.h"
#include "installer/rollback.h"
#include "installer/signature_steps.h"
#include "platform/self_path.h"
#include "platform/temp_dir.h"
#include "service/service_handler.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;

// Renaming the folder is retried while the files of the just-stopped service are still held.
constexpr int kRenameRetries = 20;
constexpr std::chrono::milliseconds kRenamePause{500};

// The installation folder that the configuration names, else the default folder.
std::string installedFolder(Installation& inst) {
  auto folder = RecordedInstallFolder(inst.ConfigDir() / global::pathOfUtf8(config::kConfigFileName));
  if (!folder) {
    inst.MH->UnstyledConsoleLinef("Es ist ein Fehler beim Ermitteln der Konfiguration aufgetreten: {}",
                                  folder.error().text());
    return global::utf8Of(inst.DefaultValues.InstallPath);
  }
  return *folder;
}

base::Error serviceRemovalError(base::Error cause) {
  return base::wrap(fmt::format("konnte den Service {} nicht deinstallieren", service::kServiceName), std::move(cause));
}

// Where the running program's file was moved for the purge.
struct MovedProgram {
  fs::path original;
  fs::path purgeFolder;
  fs::path moved;
};

// Windows refuses to rename a folder while a process's current folder or the image of a
// running program lies inside it. The uninstallation is usually started as the installation's
// own "zrk.exe" (the entry in the list of installed programs names it), so before `from` is
// renamed this process leaves it: its current folder goes to the folder for temporary files,
// and its image, which Windows lets move within its volume while it runs (but not delete), goes
// into a purge folder of its own beside the installation folder `folder`. Nothing when the
// program lies elsewhere.
base::Result<std::optional<MovedProgram>> leaveForPurge(Installation& inst, const fs::path& from,
                                                        const fs::path& folder) {
  if (auto current = platform::currentFolder(); current && isAtOrBelow(*current, from)) {
    (void)platform::setCurrentFolder(platform::tempRoot());
  }
  if (!inst.SelfExecutablePath) return std::nullopt;
  auto image = inst.SelfExecutablePath();
  if (!image || !isAtOrBelow(*image, from)) return std::nullopt;
  MovedProgram program{*image, purgeNameFor(folder), {}};
  program.moved = program.purgeFolder / image->filename();
  auto moved = inst.IOHandler.MkdirAll(program.purgeFolder, fs::perms(0700));
  if (moved) moved = inst.IOHandler.Rename(program.original, program.moved);
  if (!moved) {
    (void)inst.IOHandler.Remove(program.purgeFolder);
    return base::fail(base::wrap(fmt::format("die laufende Programmdatei '{}' konnte nicht aus dem Ordner '{}' "
                                             "genommen werden",
                                             global::utf8Of(program.original), global::utf8Of(from)),
                                 moved.error()));
  }
  return program;
}

// Renames `from` to a purge name of the installation folder `folder`, and moves the running
// program out of it first (leaveForPurge). When `from` cannot be renamed, the program goes
// back, so that the folder is as it was; a run killed in between leaves the program's purge
// folder, which the next uninstallation takes up with the others of earlier purges.
base::Result<void> renameForPurge(Installation& inst, const base::Context& ctx, const fs::path& from,
                                  const fs::path& folder, PurgeTargets& targets) {
  auto program = leaveForPurge(inst, from, folder);
  if (!program) return base::fail(program.error());
  const fs::path to = purgeNameFor(folder);
  auto renamed = behavior::RetryWithSleep(
      ctx, kRenameRetries, kRenamePause, [&] { return inst.IOHandler.Rename(from, to); },
      inst.RetrySleep ? inst.RetrySleep : behavior::SleepFunction(behavior::SleepForReal));
  if (!renamed) {
    if (*program && inst.IOHandler.Rename((*program)->moved, (*program)->original)) {
      (void)inst.IOHandler.Remove((*program)->purgeFolder);
    }
    return base::fail(base::wrap(
        fmt::format("der Ordner '{}' konnte nicht zum Löschen umbenannt werden", global::utf8Of(from)),
        renamed.error()));
  }
  if (*program) targets.folders.push_back((*program)->purgeFolder);
  targets.folders.push_back(to);
  return {};
}

}  // namespace

void addUninstallSteps(Installation& inst) {
  inst.steps->Add([&inst](const base::Context& ctx) { return uninstallZRK(inst, ctx); }, std::string(kUninstallStepName));
}

base::Result<void> RemoveZRK(Installation& inst, const MachineState& machine) {
  if (machine.serviceExists()) {
    if (!inst.Svc || !inst.Svc->UninstallShellService) {
      return base::fail(serviceRemovalError(base::Error("es ist keine Dienstverwaltung angebunden")));
    }
    if (auto removed = inst.Svc->UninstallShellService({}, service::kServiceName); !removed) {
      return base::fail(serviceRemovalError(removed.error()));
    }
  }
  if (machine.entryPresent) {
    if (!inst.RemoveFromAppsAndFeaturesList) return base::fail(base::Error("es ist keine Registrierung angebunden"));
    if (auto removed = inst.RemoveFromAppsAndFeaturesList();
        !removed && !base::is(removed.error(), base::Kind::NotExist)) {
      return removed;
    }
  }
  const MachineState after = ReadMachineState(inst);
  if (after.service == ServiceState::Unreadable) return base::fail(serviceRemovalError(*after.serviceError));
  if (after.serviceExists()) return base::fail(serviceRemovalError(base::Error("der Dienst besteht weiterhin")));
  if (after.entryPresent) return base::fail(base::Error("der Eintrag in der Liste der installierten Programme besteht weiterhin"));
  return {};
}

base::Result<PurgeTargets> MoveAsideForPurge(Installation& inst, const base::Context& ctx, const fs::path& folder) {
  PurgeTargets targets;
  targets.parent = global::pathOfUtf8(ParentDirectory(global::utf8Of(folder)));
  std::error_code ec;
  // Left by earlier purges that did not run to their end.
  for (const auto& entry : fs::directory_iterator(folder.parent_path(), ec)) {
    // Room for the set-aside copy, the folder and the running program's own purge folder.
    if (targets.folders.size() + 3 >= kMaxPurgeFolders) break;
    if (entry.is_directory(ec) && isPurgeNameOf(entry.path(), folder)) targets.folders.push_back(entry.path());
  }
  fs::path setAside = folder;
  setAside += global::pathOfUtf8(kSetAsideSuffix);
  if (fs::is_directory(setAside, ec)) {
    if (auto renamed = renameForPurge(inst, ctx, setAside, folder, targets); !renamed) return base::fail(renamed.error());
  }
  if (ReadFolderState(folder) != FolderState::Absent) {
    if (auto ours = checkFolderHoldsOnlyTheSuite(folder); !ours) {
      return base::fail(base::wrap("der Installationsordner wird nicht gelöscht", ours.error()));
    }
    if (auto renamed = renameForPurge(inst, ctx, folder, folder, targets); !renamed) return base::fail(renamed.error());
  }
  return targets;
}

steps::Outcome uninstallZRK(Installation& inst, const base::Context& ctx) {
  inst.MH->UnstyledConsoleLine("Das ZRK wird deinstalliert...");
  const fs::path folder = global::pathOfUtf8(installedFolder(inst));
  const MachineState machine = ReadMachineState(inst);
  if (machine.service == ServiceState::Unreadable) {
    return steps::failed(kExitFailure, base::Error(UnreadableServiceMessage(machine)));
  }
  const fs::path folders[] = {folder, inst.DefaultValues.InstallPath};
  if (machine.serviceExists() && !machine.serviceIsOurs(folders)) {
    return steps::failed(kExitFailure, base::Error(ForeignServiceMessage(machine)));
  }
  if (auto removed = RemoveZRK(inst, machine); !removed) return steps::failed(kExitFailure, removed.error());
  const auto showError = [&](const base::Error& error) {
    inst.MH->UnstyledConsoleLinef("Bei der Deinstallation ist ein Fehler aufgetreten: {}", error.text());
  };
  // What a replacement had set aside goes with the installation, and so does what a killed
  // installation left of its pass over the payload (the next installation would remove it first).
  (void)removeSetAside(folder, inst.ConfigDir(), inst.IOHandler);
  if (auto removed = inst.IOHandler.RemoveAll(inst.ConfigDir() / global::pathOfUtf8(kPayloadStagingName)); !removed) {
    showError(removed.error());
  }
  base::Result<void> purged;
  if (auto targets = MoveAsideForPurge(inst, ctx, folder); !targets) {
    purged = base::fail(targets.error());
  } else {
    purged = CreateAndRunPurgeScript(*targets, platform::tempRoot(), inst.IOHandler, inst.StartDetached);
  }
  if (!purged) showError(purged.error());
  inst.MH->UnstyledConsoleLine("Die Deinstallation des ZRKs war erfolgreich.");
  inst.MH->UnstyledConsoleLine(
      "Konfigurations- und Installationsdateien werden noch aufgeräumt. Dies kann einige Sekunden dauern.");
  return steps::ok();
}

}  // namespace zrk::installer
