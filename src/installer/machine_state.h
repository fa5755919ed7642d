#pragma once

// What the machine holds of an installation of the suite, read once before anything is
// changed: the service "QuenzVeltrana" (its state and the executable it starts), the entry in
// the list of installed programs, and the installation folder. Preparation and the
// uninstallation decide from this one snapshot what is theirs to stop, remove or purge.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "installer/installation.h"

namespace zrk::installer {

enum class ServiceState {
  Absent,        // the manager (or "sc") says there is no such service
  Stopped,
  Running,       // also paused
  StartPending,
  StopPending,
  Unreadable,    // neither a state nor "does not exist" could be had
};

enum class FolderState {
  Absent,
  Empty,
  Complete,  // holds "zrk.exe" and "integrity.json"
  Partial,   // holds something else: a half unpacked suite, or files that are not the suite's
};

struct MachineState {
  ServiceState service = ServiceState::Absent;
  // Why the service's state is Unreadable.
  std::optional<base::Error> serviceError;
  // The executable the service starts; empty when the handler cannot tell.
  std::string serviceExecutable;
  bool entryPresent = false;

  bool serviceExists() const { return service != ServiceState::Absent && service != ServiceState::Unreadable; }
  // Whether the existing service belongs to an installation in one of `folders`: it starts
  // "zrk.exe" in one of them. A service whose executable the handler cannot tell counts as
  // ours only beside the entry in the list of installed programs (as before the executable
  // was known). False when there is no service.
  bool serviceIsOurs(std::span<const std::filesystem::path> folders) const;
};

// Reads the service through Svc->QueryShellService (Svc->IsServiceRunning when the handler
// has no such operation) and the entry through IsZRKServiceInstalled. Changes nothing.
MachineState ReadMachineState(const Installation& inst);

// Whether `path` is `folder` or lies below it: the same folder by its identity on the volume
// where both exist, else by the normalised names (on Windows without regard to letter case).
bool isAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder);

// The state of an installation folder; a folder that cannot be read counts as Partial.
FolderState ReadFolderState(const std::filesystem::path& folder);

// The installation folder that the configuration file `configFile` names; an error when it
// cannot be read or names none.
base::Result<std::string> RecordedInstallFolder(const std::filesystem::path& configFile);

// The German lines for a service that is left alone. ForeignService: the service starts
// `executable`, which is no "zrk.exe" of this installation. UnreadableService: its state
// cannot be read (`cause`), so nothing is touched.
std::string ForeignServiceMessage(const MachineState& state);
std::string UnreadableServiceMessage(const MachineState& state);

}  // namespace zrk::installer
