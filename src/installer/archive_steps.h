#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "global/io_handler.h"
#include "installer/installation.h"
#include "payload/minisign.h"
#include "steps/steps.h"

namespace zrk::installer {

inline constexpr std::string_view kExtractPayloadStepName = "Payload-Datei entpacken";
inline constexpr std::string_view kExtractAssetsStepName = "Assets entpacken und validieren";
inline constexpr std::string_view kRemoveIndexStepName = "Index-Datei entfernen";
inline constexpr std::string_view kCopyUpdateFilesStepName = "Update-Dateien kopieren";
inline constexpr std::string_view kSetExecutePermissionsStepName = "Ausführungsrechte setzen";

// Exit codes of the unpacking steps (205, the payload that cannot be opened, is shared with
// the payload signature check).
inline constexpr int kExitTargetFolderCreate = 203;    // the target folder could not be created
inline constexpr int kExitPayloadExtract = 204;        // unpacking the payload failed
inline constexpr int kExitAssetsList = 401;            // the target folder could not be listed
inline constexpr int kExitAssetSignatureError = 402;   // a component's signature is missing, unreadable or wrong
inline constexpr int kExitAssetSignatureInvalid = 403; // a check answering false without error (the one-pass check reports 402)
inline constexpr int kExitAssetOpen = 404;             // a component could not be opened
inline constexpr int kExitAssetExtract = 405;          // unpacking a verified component failed
inline constexpr int kExitPermissions = 501;           // an executable's permissions could not be set
inline constexpr int kExitUpdateFolderCreate = 604;    // the updater folder could not be created
inline constexpr int kExitStepWarning = 17;            // the step ended with a Warning

// The folder the unpacking steps work in: Args.ExtractPath when set, else the InstallPath of
// the configuration being installed.
std::filesystem::path targetFolder(const Installation& inst);
// "Update" inside Args.ExtractPath when set, else inside DefaultZRKConfigDirectory().
std::filesystem::path updaterFolder(const Installation& inst);

// Verifies one component archive `entry` of `folder` and unpacks it in the same pass: every
// byte is read once from one open handle, hashed and unpacked into a staging folder beside the
// archive ("<name>.zrk-staging"), which is moved into `folder` only after the signature
// ("<name>.minisig", checked with `pk`) has passed. The archive carries its own top-level
// folder. An entry whose top-level name is one of `protectedNames` (compared without regard to
// case: the other payload members still to be processed) is refused. Nothing of a refused or
// failed archive reaches `folder`. 402 when the signature file cannot be read or the signature
// does not hold, 404 when the archive cannot be opened, 405 when unpacking or moving fails.
steps::Outcome extractAndValidate(const std::filesystem::path& folder, const global::DirEntry& entry,
                                  const global::IOHandler& io, const payload::PublicKey& pk,
                                  const std::vector<std::string>& protectedNames = {});

// "Payload-Datei entpacken". Inputs: targetFolder(), Pass or else PayloadFileSystem and
// PayloadPath, IOHandler, StageUpdateFiles. Outputs: the members of the outer archive in the
// target folder (created with 0755). With the pass over the payload (started by the payload's
// signature step) it waits for the outer archive to be read and moves its members other than
// the component archives into place (those the assets step takes from the pass), and records
// the pass's packed copy in StagedUpdateFiles. Without it the payload is inflated here, with
// StageUpdateFiles also, from the same inflated stream, into the staging folder
// "Update.zrk-staging" of the target folder, recorded in StagedUpdateFiles. 203 when the
// folder cannot be created, 205 when the payload cannot be opened, 204 when unpacking fails.
steps::Outcome extractPayload(Installation& inst, const base::Context& ctx);

// "Assets entpacken und validieren". Inputs: targetFolder(), Pass, MinisignPK, IOHandler.
// With the pass over the payload: for each component archive in the order of the names, its
// signature file "<name>.minisig" in the target folder is checked against the hash the pass
// took of the archive's bytes; only then its staged files move into place and the signature
// file is removed. The archives never reach the target folder. Without the pass: verifies
// and unpacks every entry whose extension is ".tar" in any letter case as extractAndValidate
// does (the names of all of them protected), a few at once, and moves them into place in
// listing order; each is removed with its ".minisig" once moved. 401 when the folder cannot
// be listed, 402 when a signature is missing, unreadable or wrong, 404/405 when an archive
// cannot be opened or unpacked (later archives stay packed, or staged, and leave nothing of
// themselves); failed removals give 17 with a Warning.
steps::Outcome extractAssets(Installation& inst, const base::Context& ctx);

// "Index-Datei entfernen". Input: ShellConfiguration.InstallPath. Removes "index.json.minisig"
// and "index.json"; failures give 17 with a Warning.
steps::Outcome removeIndexFiles(Installation& inst, const base::Context& ctx);

// "Update-Dateien kopieren". Inputs: updaterFolder(), StagedUpdateFiles or else the embedded
// payload. Outputs: the folder emptied and the outer archive's members in it, still packed:
// moved from StagedUpdateFiles when the payload step staged them, else unpacked from the
// payload. 604 when the folder is a link or junction (nothing is deleted or written through
// it) or cannot be created, 17 with a Warning (nothing copied) when it cannot be emptied, 205
// when the payload cannot be opened, 204 when unpacking or moving fails.
steps::Outcome copyUpdateFiles(Installation& inst, const base::Context& ctx);

// "Ausführungsrechte setzen". Input: targetFolder(). Sets 0755 on "zrk.exe" and the four
// module executables "<Module>/QuenzRZ.ZRK.<Module>.Service.exe" (DRX, WOT, KTS, GUI), in
// that order; the first failure ends the step with 501.
steps::Outcome setExecutePermissions(Installation& inst, const base::Context& ctx);

// The five paths setExecutePermissions treats, in order.
std::vector<std::filesystem::path> executablePaths(const std::filesystem::path& folder);

// The steps bound to `inst`, for Steps::Add. ExtractPayloadStep also sets StreamPayload, so
// that the payload's signature step starts the pass over the payload; CopyUpdateFilesStep
// sets StageUpdateFiles, so that the payload's members are staged for the updater.
steps::StepFunction ExtractPayloadStep(Installation& inst);
steps::StepFunction ExtractAssetsStep(Installation& inst);
steps::StepFunction RemoveIndexFilesStep(Installation& inst);
steps::StepFunction CopyUpdateFilesStep(Installation& inst);
steps::StepFunction SetExecutePermissionsStep(Installation& inst);

}  // namespace zrk::installer
