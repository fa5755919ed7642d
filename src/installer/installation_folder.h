#pragma once

#include <filesystem>

#include "base/result.h"

namespace zrk::installer {

// The files whose presence marks a folder as holding an installation of the suite.
inline constexpr std::string_view kShellExecutableName = "zrk.exe";
inline constexpr std::string_view kIntegrityFileName = "integrity.json";

// True for a volume root ("C:\", "\\server\share", "/") and for a folder that is, or lies
// above, one of the system's and the user's own folders (platform::protectedSystemFolders).
// Links are resolved; a folder that does not exist is none of them.
bool isSystemFolder(const std::filesystem::path& folder);

// Whether the installer may delete everything in `folder`: it must not be empty text or a
// system folder, and it must be missing or empty, hold "zrk.exe" or "integrity.json", or be
// `recordedFolder` (the installation folder that the existing configuration names; empty when
// there is none). Errors (Kind::PermissionDenied) name the folder:
//   "es ist kein Ordner angegeben",
//   "'<folder>' ist ein Laufwerks- oder Systemordner",
//   "'<folder>' ist nicht leer und enthält keine ZRK-Installation",
// and a folder that cannot be read gives the system's error.
base::Result<void> checkFolderHoldsOnlyTheSuite(const std::filesystem::path& folder,
                                                const std::filesystem::path& recordedFolder = {});

}  // namespace zrk::installer
