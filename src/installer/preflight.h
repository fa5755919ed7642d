#pragma once

#include "installer/installation.h"

namespace zrk::installer {

// Checks, after preparation and before the first step stops a service or deletes a file,
// everything that would make the installation fail half-way, so that a refused run leaves
// the machine as it was (the running suite keeps running):
// - the installation folder's form (config::CheckInstallPathForm);
// - the configuration as the install steps will write it (developer settings of `env`, the
//   telemetry end date, the default module services added) passes the checks that a later
//   run applies when it reads it, and its ports are all distinct;
// - the installation folder holds nothing but the suite (checkFolderHoldsOnlyTheSuite);
// - the volume has room for at least the payload (when its free space is known).
// Returns kPrepared, or kInvalidOption after an error message naming the value and what to do.
int PreflightInstallation(Installation& inst);

// `config` completed as the step "Konfigurationsdatei schreiben" completes the installation's
// configuration before writing it: the developer settings of `env`, the telemetry end date and
// the default module services that are missing.
config::ShellConfiguration completedForWriting(const Installation& inst, config::ShellConfiguration config);

}  // namespace zrk::installer
