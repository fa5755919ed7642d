/*
 * Takes the snapshot of service and program entry that later decisions rest on, and answers
 * questions about folders. ReadMachineState fills a MachineState through the handlers of the
 * Installation; serviceIsOurs and the two message functions then work from that snapshot without
 * asking the system's service manager again. Paths are compared in one place, samePath, which both
 * serviceIsOurs and isAtOrBelow use. Doubt is kept apart from absence: a failed service query
 * becomes Unreadable, and a folder whose existence cannot be determined becomes Partial.
 */
#include "installer/machine_state.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "config/shell_service_configuration.h"
#include "global/utf8_path.h"
#include "installer/installation_folder.h"
#include "service/service_handler.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using platform::scm::State;

// Pending states are folded by the direction they move in, so ContinuePending counts as starting
// and PausePending as stopping.
ServiceState stateOf(State state) {
  switch (state) {
    case State::Stopped: return ServiceState::Stopped;
    case State::StartPending:
    case State::ContinuePending: return ServiceState::StartPending;
    case State::StopPending:
    case State::PausePending: return ServiceState::StopPending;
    case State::Running:
    case State::Paused: return ServiceState::Running;
  }
  // Reached for a value outside the enumerators, which then counts as unknown rather than as
  // stopped.
  return ServiceState::Unreadable;
}

// Windows compares file names without regard to case; the host does not.
std::string comparable(const fs::path& path) {
  std::string text = global::utf8Of(fs::path(path).lexically_normal().make_preferred());
  if (fs::path::preferred_separator == '\\') {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of UTF-8 umlauts would be as plain char.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return text;
}

// Identity on the volume also matches a link and its target, which differ as text. The text is
// compared if either path is missing: on Windows "C:\ZRK\.\zrk.exe" and "c:/zrk/zrk.exe" both
// become "c:\zrk\zrk.exe". An error while comparing identities yields false.
bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return comparable(a) == comparable(b);
}

void readService(const Installation& inst, MachineState& state) {
  const auto unreadable = [&](base::Error cause) {
    state.service = ServiceState::Unreadable;
    state.serviceError = std::move(cause);
  };
  if (!inst.Svc) return unreadable(base::Error("es ist keine Dienstverwaltung angebunden"));
  if (inst.Svc->QueryShellService) {
    auto info = inst.Svc->QueryShellService(service::kServiceName);
    // A missing service is an answer, not a failure: the state keeps its default Absent. This test
    // must precede the general one, or a machine without the service would count as Unreadable.
    if (!info && base::is(info.error(), base::Kind::NotExist)) return;
    if (!info) return unreadable(info.error());
    state.service = stateOf(info->state);
    state.serviceExecutable = info->executable;
    return;
  }
  // The simpler operation tells no executable, so serviceExecutable stays empty and serviceIsOurs
  // falls back on the program entry.
  if (!inst.Svc->IsServiceRunning) return unreadable(base::Error("es ist keine Dienstverwaltung angebunden"));
  auto running = inst.Svc->IsServiceRunning(service::kServiceName);
  if (!running && base::is(running.error(), base::Kind::NotExist)) return;
  if (!running) return unreadable(running.error());
  state.service = *running ? ServiceState::Running : ServiceState::Stopped;
}

}  // namespace

bool MachineState::serviceIsOurs(std::span<const fs::path> folders) const {
  if (!serviceExists()) return false;
  if (serviceExecutable.empty()) return entryPresent;
  const fs::path executable = global::pathOfUtf8(serviceExecutable);
  return std::ranges::any_of(folders, [&](const fs::path& folder) {
    // An empty folder would turn into the relative path "zrk.exe", looked up in the current
    // directory.
    return !folder.empty() && samePath(executable, folder / global::pathOfUtf8(kShellExecutableName));
  });
}

MachineState ReadMachineState(const Installation& inst) {
  MachineState state;
  readService(inst, state);
  // The handler may be unset; calling an empty std::function would throw.
  state.entryPresent = inst.IsZRKServiceInstalled && inst.IsZRKServiceInstalled();
  return state;
}

bool isAtOrBelow(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  // Climbs from the path to its root, comparing whole folders: "/opt/zrk/KTS" meets "/opt/zrk" in
  // the second round, while "/opt/zrk2" does not match it. Normalising first removes "..", so
  // "/opt/zrk/../x" is judged as "/opt/x".
  for (fs::path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (samePath(p, folder)) return true;
    // A root is its own parent, so without this the loop would not end.
    if (p == p.parent_path()) break;
  }
  return false;
}

FolderState ReadFolderState(const fs::path& folder) {
  std::error_code ec;
  // exists() returns false on an error too; ec tells a folder that is gone from one that could not
  // be examined.
  if (!fs::exists(folder, ec)) return ec ? FolderState::Partial : FolderState::Absent;
  if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec) return FolderState::Empty;
  // Only the two names are looked for, not the signature. A plain file in the folder's place has
  // neither below it and ends as Partial.
  const bool complete = fs::exists(folder / global::pathOfUtf8(kShellExecutableName), ec) &&
                        fs::exists(folder / global::pathOfUtf8(kIntegrityFileName), ec);
  return complete ? FolderState::Complete : FolderState::Partial;
}

base::Result<std::string> RecordedInstallFolder(const fs::path& configFile) {
  auto config = config::shell::ShellConfiguration::FromFile(configFile);
  if (!config) return base::fail(config.error());
  std::string folder = (*config)->GetAppInstallPath();
  // A readable configuration without a folder is an error as well, so a successful result holds a
  // non-empty path.
  if (folder.empty()) return base::failf("die Konfigurationsdatei '{}' nennt keinen Installationsordner",
                                         global::utf8Of(configFile));
  return folder;
}

std::string ForeignServiceMessage(const MachineState& state) {
  return fmt::format(
      "Der Dienst {} gehört nicht zu dieser ZRK-Installation: er startet '{}'. Er wird nicht verändert. "
      "Entfernen Sie ihn, wenn er nicht mehr gebraucht wird (sc delete {}), und starten Sie den Vorgang erneut.",
      service::kServiceName, state.serviceExecutable, service::kServiceName);
}

std::string UnreadableServiceMessage(const MachineState& state) {
  // The fallback text covers a state without a recorded cause, since dereferencing an empty
  // optional is undefined.
  return fmt::format(
      "Der Zustand des Dienstes {} konnte nicht festgestellt werden: {}. Damit ein laufendes ZRK nicht beschädigt "
      "wird, wird nichts verändert. Prüfen Sie den Dienst (sc query {}) und starten Sie den Vorgang erneut.",
      service::kServiceName, state.serviceError ? state.serviceError->text() : "unbekannter Fehler",
      service::kServiceName);
}

}  // namespace zrk::installer
