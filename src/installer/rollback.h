#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "installer/installation.h"
#include "installer/purge_script.h"

namespace zrk::installer {

// A replacement keeps the earlier installation whole until the new one is complete: the
// earlier installation folder and the updater's "Update" folder are renamed aside on their
// own volume ("<name>.zrk-previous" beside them), the configuration file and its schema are
// copied aside, and a record of what was set aside ("zrk_rollback.json" in the configuration
// folder) is written before anything is moved. Everything is decided from that record and the
// names on disk, so a killed run leaves a state that the next run can finish or undo:
//   - a completed installation discards the set-aside copies (renamed to "<name>.zrk-discard"
//     first, so a half-deleted copy is never taken for the earlier installation);
//   - a failed or cancelled run puts the earlier installation back, with its service and its
//     entry in the list of installed programs.
// kSetAsideSuffix (".zrk-previous") is in purge_script.h: the uninstallation purges that name too.
inline constexpr std::string_view kDiscardSuffix = ".zrk-discard";
inline constexpr std::string_view kRollbackRecordName = "zrk_rollback.json";

// "<path>.zrk-previous" and "<path>.zrk-discard".
std::filesystem::path setAsideNameOf(const std::filesystem::path& path);
std::filesystem::path discardNameOf(const std::filesystem::path& path);

// The folder the earlier installation lives in: the folder its configuration names
// (ShellDisplayInstallationPath), else, when there is an earlier installation, the folder
// being installed. Empty when there is no earlier installation.
std::filesystem::path earlierInstallationFolder(const Installation& inst);

// Starts (or, after a killed run, takes up) the record of this replacement, before the first
// step that changes the earlier installation. It notes the earlier installation folder, the
// installation folder, the "Update" folder, the configuration file and its schema, whether
// each of them existed, and the earlier service's folder. A record of a run that had
// completed is finished first (its copies discarded). Nothing happens without ConfigDir.
base::Result<void> beginReplacement(Installation& inst);

// Notes in the record that the run is about to change the service or the entry in the list
// of installed programs, so that undoing it puts the earlier ones back.
void noteServiceChange(Installation& inst);

// True when the record of an unfinished replacement holds `folder` and its content was made
// by that replacement (the earlier content is aside, or there was none): it may be emptied
// without the check of its content.
bool recordVouchesFor(const Installation& inst, const std::filesystem::path& folder);

// Sets aside every folder and file of the record, with the file retry of the install steps
// (the processes of a just-stopped service may still hold files): a folder that existed is
// renamed aside, a file that existed is copied aside. What a killed run left in a folder whose
// earlier content is already aside is removed. Errors: the last error of the attempts.
base::Result<void> setAsideEarlierInstallation(Installation& inst, const base::Context& ctx);

// After a completed installation: discards the set-aside copies and the record. Failures are
// returned; the new installation stands either way and the next run finishes the discarding.
base::Result<void> discardSetAside(Installation& inst);

// After a failed or cancelled run: when a record exists, puts everything of it back (the
// service this run made is removed, the folders renamed back, the configuration restored, the
// earlier service created and started, its entry rewritten), else nothing. Reports on the
// console "Die vorherige Installation wurde wiederhergestellt und läuft wieder." (a fresh
// installation: "Die Dateien der abgebrochenen Installation wurden entfernt."), or what could
// not be restored, where the earlier installation now is and what to do.
void restoreEarlierInstallation(Installation& inst);

// For the uninstallation: removes what a replacement had set aside for the installation in
// `installFolder` (the copies and folders of the record in `configDir`, the record, and
// "<name>.zrk-discard"), except "<name>.zrk-previous" of `installFolder` itself, which the
// uninstallation purges with the folder. Errors are returned; the rest is still removed.
base::Result<void> removeSetAside(const std::filesystem::path& installFolder, const std::filesystem::path& configDir,
                                  const global::IOHandler& io);

}  // namespace zrk::installer
