#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "installer/installation.h"
#include "steps/steps.h"

namespace zrk::installer {

inline constexpr std::string_view kUninstallStepName = "ZRK deinstallieren";

// Fills the step list of an uninstallation: the one step "ZRK deinstallieren".
void addUninstallSteps(Installation& inst);

// "ZRK deinstallieren". Inputs: "zrk_config.json" in ConfigDir() (its installation folder;
// when it cannot be read, the message "Es ist ein Fehler beim Ermitteln der Konfiguration
// aufgetreten: <cause>" and DefaultValues.InstallPath), IsZRKServiceInstalled, Svc,
// RemoveFromAppsAndFeaturesList, the folder for temporary files. Removes service and entry
// (RemoveZRK; its error ends the step with 16 and the folder stays), then starts the purge
// script for the folder; a purge error is only shown ("Bei der Deinstallation ist ein Fehler
// aufgetreten: <cause>") and the step still succeeds.
steps::Outcome uninstallZRK(Installation& inst, const base::Context& ctx);

// Removes the service "QuenzVeltrana" and the entry in the list of installed programs, when
// that entry exists (IsZRKServiceInstalled); otherwise does nothing. Errors: "konnte den
// Service QuenzVeltrana nicht deinstallieren: <cause>"; the entry's removal error unchanged
// (the service is then already gone).
base::Result<void> RemoveZRK(Installation& inst);

}  // namespace zrk::installer
