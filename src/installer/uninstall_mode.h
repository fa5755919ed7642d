#pragma once

#include <filesystem>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "installer/installation.h"
#include "installer/machine_state.h"
#include "installer/purge_script.h"
#include "steps/steps.h"

namespace zrk::installer {

inline constexpr std::string_view kUninstallStepName = "ZRK deinstallieren";

// Fills the step list of an uninstallation: the one step "ZRK deinstallieren".
void addUninstallSteps(Installation& inst);

// "ZRK deinstallieren". Inputs: "zrk_config.json" in ConfigDir() (its installation folder;
// when it cannot be read, the message "Es ist ein Fehler beim Ermitteln der Konfiguration
// aufgetreten: <cause>" and DefaultValues.InstallPath), the machine's state (ReadMachineState),
// Svc, RemoveFromAppsAndFeaturesList, IOHandler, RetrySleep, SelfExecutablePath, the folder for
// temporary files. A service whose state cannot be read, or one of the suite's name that starts
// no "zrk.exe" of this installation, ends the step with 16 before anything is changed.
// Otherwise removes service and entry (RemoveZRK; its error ends the step with 16 and the
// folder stays), what a replacement set aside, the staging folder a killed run left in the
// configuration folder ("Payload.zrk-staging"), moves the folder aside for the purge
// (MoveAsideForPurge) and starts the purge script for what was moved; an error of the removal
// or the purge is only shown ("Bei der Deinstallation ist ein Fehler aufgetreten: <cause>")
// and the step still succeeds.
steps::Outcome uninstallZRK(Installation& inst, const base::Context& ctx);

// Removes what `machine` holds of the suite: the service (stopped, also one stuck while
// stopping, deleted and waited for until the manager has removed it) and the entry in the list
// of installed programs; either may be missing. Succeeds only when both are gone afterwards.
// Errors: "konnte den Service QuenzVeltrana nicht deinstallieren: <cause>"; the entry's
// removal error unchanged (the service is then already gone); "der Eintrag in der Liste der
// installierten Programme besteht weiterhin".
base::Result<void> RemoveZRK(Installation& inst, const MachineState& machine);

// Renames for the purge what the uninstallation removes of `folder`: the folder itself
// (after checkFolderHoldsOnlyTheSuite; retried while the stopped service's files are still
// held), the earlier installation a replace set aside ("<folder>.zrk-previous"), and folders
// that earlier purges were to delete but did not ("<folder name>.zrk-purge-..."). A folder that
// holds this process's current folder or its running program (SelfExecutablePath; the
// installation's "zrk.exe" when the list of installed programs started it) is left first:
// the current folder becomes the folder for temporary files, and the program is moved into a
// purge folder of its own beside `folder`, deleted by the purge once the program has ended
// (Windows renames no folder that holds either). Returns the names to delete and the parent
// folder. A folder that is not the suite's or cannot be renamed is an error, and then nothing
// of it is purged; a program moved out of it is moved back.
base::Result<PurgeTargets> MoveAsideForPurge(Installation& inst, const base::Context& ctx,
                                             const std::filesystem::path& folder);

}  // namespace zrk::installer
