#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "global/io_handler.h"
#include "platform/process.h"

namespace zrk::installer {

// The purge deletes what an uninstallation has removed, after the uninstalling process has
// ended. The uninstallation first renames the installation folder (and the earlier
// installation a replace set aside beside it) to names of its own, "<folder name>.zrk-purge-
// <random>", after moving its own running program out of them into a folder of such a name;
// the script deletes only those names and then the parent folder when it is empty,
// so an installation started after the uninstallation into the same folder is never touched.
// The script's text is fixed: the folders reach it as data in environment variables
// (ZRK_PURGE_1 ... ZRK_PURGE_9, ZRK_PURGE_PARENT, and the pause ZRK_PURGE_WAIT in seconds),
// never as part of a command line, so no character of a name (also "&", "^", "%", "!", "(",
// ")", non-ASCII letters) is read as anything but a name.
// Windows: "purgezrk.bat" in the folder for temporary files, run by the system's cmd.exe
// ("cmd /d /c .\purgezrk.bat" in that folder, so that its path is not part of the command
// line either); every value is read inside double quotes, which no Windows name holds.
// Host: "purgezrk.sh" with the same commands, started with "/bin/sh <script>". While the name
// is still held by the script of an uninstallation moments before, the script gets a name of
// its own beside it ("purgezrk-<8 hex digits>.bat").
inline constexpr std::string_view kWindowsPurgeScriptName = "purgezrk.bat";
inline constexpr std::string_view kPosixPurgeScriptName = "purgezrk.sh";
// The part of the name of a folder renamed for the purge.
inline constexpr std::string_view kPurgeNameMarker = ".zrk-purge-";
// The name a replace gives the earlier installation it sets aside: "<folder>.zrk-previous".
inline constexpr std::string_view kSetAsideSuffix = ".zrk-previous";
// How many folders one script deletes.
inline constexpr std::size_t kMaxPurgeFolders = 9;
// The pause before the deletion; the test flavour takes $ZRK_TEST_PURGE_DELAY (seconds) instead.
inline constexpr std::chrono::seconds kPurgeDelay{10};

// The text in IBM code page 850: ASCII stays, every other character of the code page becomes
// its one byte, and every other character as well as every invalid UTF-8 sequence (each
// maximal ill-formed part) becomes the substitute byte 0x1A.
std::string FixEncoding(std::string_view utf8);

// The parent folder of `path`: white space at both ends and then one trailing backslash (or
// slash) are removed, and the last element is dropped, the result cleaned like a path
// ("C:\a\b\" → "C:\a"). Empty text gives empty text; a path without a folder part gives ".".
std::string ParentDirectory(std::string_view path);

// The command interpreter a purge script is written for.
enum class ScriptShell { Cmd, Posix };
// The interpreter of this build: Cmd on Windows, Posix on the host.
ScriptShell purgeScriptShell();

// The fixed text of the purge script for `shell`.
std::string purgeScriptText(ScriptShell shell);

// What one purge deletes: the renamed folders (at most kMaxPurgeFolders) and, after them,
// `parent` when it is empty (empty: none).
struct PurgeTargets {
  std::vector<std::filesystem::path> folders;
  std::filesystem::path parent;
};

// The environment that hands `targets` and the pause to the script for `shell`. For cmd each
// value goes into one of two variables: "ZRK_PURGE_<n>", read with delayed expansion, or, for
// a value with "!" and without "%", "ZRK_PURGE_<n>_P", read with "%...%" (every other
// variable of the two is set empty).
std::vector<platform::process::EnvironmentEntry> purgeEnvironment(const PurgeTargets& targets,
                                                                  std::chrono::seconds delay,
                                                                  ScriptShell shell = purgeScriptShell());

// kPurgeDelay, or in the test flavour $ZRK_TEST_PURGE_DELAY when it is a number of seconds.
std::chrono::seconds purgeDelay();

// A new name for `folder` that only this purge uses: "<folder name>.zrk-purge-<8 hex digits>"
// beside it.
std::filesystem::path purgeNameFor(const std::filesystem::path& folder);

// Whether `path` is a folder named for a purge of `folder` ("<folder name>.zrk-purge-...").
bool isPurgeNameOf(const std::filesystem::path& path, const std::filesystem::path& folder);

// Starts a program without waiting for it and returns its process id
// (platform::process::startDetached in the installer).
using StartDetachedFunc = std::function<base::Result<std::uint32_t>(
    std::string_view program, std::span<const std::string> args, const platform::process::Options& options)>;

// Writes the script into `tempFolder` and starts it through `start` without waiting, in
// `tempFolder` as working folder, with purgeEnvironment(targets, delay). Whatever is at the
// script's name is removed first (a link, not what it points to) and the script is created new
// and exclusively, for this process's user alone (host mode 0700); its text is always the
// same, so a script of an earlier uninstallation that is still running reads the same lines.
// Nothing is written for a target that is not an absolute path. A removal, write or start
// error is returned, and then nothing is started.
base::Result<void> CreateAndRunPurgeScript(const PurgeTargets& targets, const std::filesystem::path& tempFolder,
                                           const global::IOHandler& io, const StartDetachedFunc& start,
                                           std::chrono::seconds delay = purgeDelay());

}  // namespace zrk::installer
