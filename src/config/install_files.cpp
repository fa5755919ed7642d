#include <algorithm>
#include <system_error>

#include "config/config_files.h"
#include "config/install_path_rule.h"
#include "config/shell_configuration.h"
#include "global/folders.h"
#include "global/utf8_path.h"
#include "platform/directory.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/folder_access.h"

namespace zrk::config {
namespace {

namespace fs = std::filesystem;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Creates `path` and its missing parents; the folders created get `perms` and, on Windows,
// the installation folder's access rights.
base::Result<void> makeFolders(const fs::path& path, fs::perms perms) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = platform::makeDirectory(*it, perms, platform::Access::Installation);
    if (!made && !fs::is_directory(*it, ec)) return base::fail(made.error());
    fs::permissions(*it, perms, fs::perm_options::replace, ec);
  }
  return {};
}

// The folder's entries sorted by name.
base::Result<std::vector<fs::directory_entry>> listFolder(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return base::fail(FileError("open", folder, ec));
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return global::utf8Of(e.path().filename()); });
  return entries;
}

}  // namespace

void CorrectLegacyDefaultInstallPath(ShellConfiguration& config) {
  if (config.InstallPath.empty()) return;
  const fs::path legacy = global::pathOfUtf8(platform::getEnv("programfiles(x86)").value_or("")) /
                          global::pathOfUtf8(global::kMakerFolderName) / global::pathOfUtf8(global::kSuiteFolderName);
  if (config.InstallPath.starts_with(global::utf8Of(legacy))) {
    config.InstallPath = global::utf8Of(global::DefaultZRKInstallDirectory());
  }
}

base::Result<fs::path> SetupInstallPath(const fs::path& path) {
  if (auto form = CheckInstallPathForm(global::utf8Of(path)); !form) return base::fail(form.error());
  if (auto made = makeFolders(path, kFolderPerms); !made) return base::fail(made.error());
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return base::fail(FileError("stat", path, ec));
  // The mode value with its type flags: a folder carries the folder flag, the highest bit.
  std::uint32_t mode = static_cast<std::uint32_t>(status.permissions()) & 0777u;
  if (fs::is_directory(status)) mode |= 1u << 31;
  if (mode < 0755u) return base::fail(base::Error("Nicht ausreichend Rechte für den Installationspfad", {base::Kind::PermissionDenied}));
  return path;
}

base::Result<void> RemoveAllFilesFromDir(const fs::path& folder) {
  // The platform's listing and removal work past 260 characters on Windows too.
  auto entries = platform::listDirectory(folder);
  if (!entries) {
    // A folder that does not exist counts as empty; a file in its place does not.
    std::error_code ec;
    if (base::is(entries.error(), base::Kind::NotExist) && !fs::exists(folder, ec) && !ec) return {};
    return base::fail(entries.error());
  }
  for (const auto& entry : *entries) {
    if (auto removed = platform::removeTree(folder / global::pathOfUtf8(entry.name)); !removed) return removed;
  }
  return {};
}

base::Result<void> MoveOldFiles(const fs::path& folder, const std::vector<std::string>& keep) {
  auto entries = listFolder(folder);
  if (!entries) {
    // Like a wildcard search, a missing folder has no matches.
    if (base::is(entries.error(), base::Kind::NotExist)) return {};
    return base::fail(entries.error());
  }
  std::vector<fs::path> xmlFiles;
  std::vector<fs::path> logFiles;
  for (const auto& entry : *entries) {
    const std::string name = global::utf8Of(entry.path().filename());
    if (name.ends_with(".xml")) xmlFiles.push_back(entry.path());
    if (name.find(".log") != std::string::npos) logFiles.push_back(entry.path());
  }
  if (static_cast<std::ptrdiff_t>(xmlFiles.size() + logFiles.size()) - static_cast<std::ptrdiff_t>(keep.size()) <= 0) {
    return {};
  }
  std::vector<fs::path> candidates;
  for (const auto& log : logFiles) {
    const std::string name = global::utf8Of(log.filename());
    if (std::ranges::none_of(keep, [&](const std::string& k) { return equalsIgnoringCase(name, k); })) {
      candidates.push_back(log);
    }
  }
  if (xmlFiles.empty() && candidates.empty()) return {};

  const fs::path oldFolder = folder / ".old";
  if (auto made = makeFolders(oldFolder, kFolderPerms); !made) return base::fail(made.error());
  std::error_code ec;
  for (const auto* group : {&xmlFiles, &candidates}) {
    for (const auto& file : *group) {
      if (auto moved = platform::renamePath(file, oldFolder / file.filename()); !moved) return base::fail(moved.error());
    }
  }
  if (fs::is_empty(oldFolder, ec) && !ec) fs::remove(oldFolder, ec);
  return {};
}

bool IsFlagUsed(const GivenOptions& given, std::string_view name) { return given.contains(name); }

}  // namespace zrk::config
