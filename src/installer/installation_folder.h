#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/minisign.h"

namespace zrk::installer {

// The files whose presence marks a folder as holding an installation of the suite.
inline constexpr std::string_view kShellExecutableName = "zrk.exe";
inline constexpr std::string_view kIntegrityFileName = "integrity.json";

// True for a volume root ("C:\", "\\server\share", "/") and for a folder that is, or lies
// above, one of the system's and the user's own folders (platform::protectedSystemFolders).
// Links are resolved; a folder that does not exist is none of them.
bool isSystemFolder(const std::filesystem::path& folder);

// The keys an installation of the suite is signed with: the build's production and test keys
// and the earlier keys of the build settings (kept there after a key was rotated, so that
// installations signed with them are still recognised).
std::vector<payload::PublicKey> trustedInstallationKeys();

// True for a name that an installation of the suite, or a run interrupted while unpacking
// one, leaves at the top of its folder: the payload's members and what they unpack to, with
// the installer's staging, partial and set-aside suffixes (".zrk-staging", ".zrk-part",
// ".zrk-previous"). Letter case does not count.
bool isInstallationEntryName(std::string_view name);

// Whether the installer may delete everything in `folder`. Allowed are a missing or empty
// folder, a folder that holds an installation of the suite (a signed "integrity.json", its
// signature valid under one of trustedInstallationKeys() or `moreKeys`, with every file it
// lists present; anything else beside it, such as files the suite wrote, does not count) and
// a folder holding nothing but names of isInstallationEntryName (an installation left half
// unpacked). Anything else holds files that are not ours and is refused, whatever the
// configuration says, and so is a folder that is a link or junction, a volume root or a
// system folder. Errors (Kind::PermissionDenied) name the folder and say what to do:
//   "es ist kein Ordner angegeben",
//   "'<folder>' ist ein Laufwerks- oder Systemordner",
//   "'<folder>' ist eine Verknüpfung (symbolischer Link oder Verzeichnisverbindung); ...",
//   "'<folder>' ist kein Ordner",
//   "'<folder>' ist nicht leer und enthält keine ZRK-Installation (gefunden: ...); ...",
// and a folder that cannot be read gives the system's error.
base::Result<void> checkFolderHoldsOnlyTheSuite(const std::filesystem::path& folder,
                                                std::span<const payload::PublicKey> moreKeys = {});

}  // namespace zrk::installer
