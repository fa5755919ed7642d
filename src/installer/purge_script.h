#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "global/io_handler.h"
#include "platform/process.h"

namespace zrk::installer {

// The purge script deletes the installation folder after the uninstalling process has ended
// (a program started from the folder keeps it in use until then). Windows: "purgezrk.bat" in
// the folder for temporary files, one line in code page 850 that waits about ten seconds
// (eleven echo requests to the local host), deletes the folder with everything in it and then
// its parent folder when that is empty, each command only after the one before succeeded;
// started with "cmd /c" without waiting (the system's cmd.exe, never one found elsewhere).
// Host: "purgezrk.sh" with the same commands for a POSIX shell, started with "/bin/sh".
inline constexpr std::string_view kWindowsPurgeScriptName = "purgezrk.bat";
inline constexpr std::string_view kPosixPurgeScriptName = "purgezrk.sh";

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

// Whether `folder` may be pasted into the purge script for `shell`: an absolute path ("C:\..."
// or "\\server\share\..." for Cmd, "/..." for Posix) without a character that the
// interpreter would read as anything but part of the name: control characters and line
// breaks, '"', '%', '!', '^', '&', '|', '<', '>', and for Cmd every character that code page
// 850 lacks (it would become 0x1A, which ends a batch line). Errors (Kind::InvalidInput):
// "der Installationsordner '<folder>' ist kein absoluter Pfad", "der Installationsordner
// '<folder>' enthält das Zeichen '<c>', das im Löschskript nicht sicher ist" (a control
// character as U+XXXX).
base::Result<void> checkPurgeFolderText(std::string_view folder, ScriptShell shell);

// The line of the Windows script for `folder` (UTF-8, before FixEncoding), without line end:
//   ping localhost -n 11 && rmdir /s /q "<folder>" && rmdir "<parent folder>"
std::string windowsPurgeLine(std::string_view folder);
// The host script for `folder`: the same commands for a POSIX shell, names in single quotes:
//   sleep 10 && rm -rf -- '<folder>' && rmdir -- '<parent folder>'
std::string posixPurgeScript(std::string_view folder);

// Starts a program without waiting for it and returns its process id
// (platform::process::startDetached in the installer).
using StartDetachedFunc = std::function<base::Result<std::uint32_t>(
    std::string_view program, std::span<const std::string> args, const platform::process::Options& options)>;

// Writes the script for `folder` into `tempFolder` and starts it through `start` without
// waiting, in `tempFolder` as working folder. Whatever is at the script's name is removed first
// (a link, not what it points to) and the script is created new and exclusively, for this
// process's user alone (host mode 0700). Nothing is written when the folder text is refused
// (checkPurgeFolderText for purgeScriptShell()) or the folder is not one the installer may
// delete (checkFolderHoldsOnlyTheSuite); the error says why. A removal, write or start error is
// returned, and then nothing is started.
base::Result<void> CreateAndRunPurgeScript(std::string_view folder, const std::filesystem::path& tempFolder,
                                           const global::IOHandler& io, const StartDetachedFunc& start);

}  // namespace zrk::installer
