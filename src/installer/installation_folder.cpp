#include "installer/installation_folder.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "behavior/json_limits.h"
#include "config/config_files.h"
#include "config/free_disk_space.h"
#include "global/utf8_path.h"
#include "platform/directory.h"
#include "platform/protected_folders.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;

// A signed file list larger than this is no file list of the suite.
constexpr std::uintmax_t kMaxIntegrityFileSize = 16 * 1024 * 1024;
// How many foreign names a refusal shows.
constexpr std::size_t kShownForeignNames = 3;

base::Error refusal(std::string text) { return base::Error(std::move(text), {base::Kind::PermissionDenied}); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isVolumeRoot(const fs::path& folder) {
  if (!folder.has_relative_path()) return true;
  // A network share ("\\server\share") is the root of its volume, too.
  std::string text = global::utf8Of(folder);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return text == config::VolumeName(text);
}

// True when `folder` is the same folder as `protectedFolder` or one above it.
bool isAtOrAbove(const fs::path& folder, const fs::path& protectedFolder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(protectedFolder, ec);
  if (ec) return false;
  for (;; p = p.parent_path()) {
    if (fs::equivalent(p, folder, ec)) return true;
    if (p == p.parent_path() || p.empty()) return false;
  }
}

// `folder` without "." segments and trailing separators, so that its last part is its name.
fs::path withoutTrailingSeparators(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  while (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

// A symbolic link, or on Windows also a junction, which the folder listing of the parent
// reports as a link while the standard library may take it for a folder.
bool isLinkOrJunction(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(folder, ec))) return true;
  const fs::path named = withoutTrailingSeparators(folder);
  const std::string name = global::utf8Of(named.filename());
  if (name.empty() || name == "." || name == "..") return false;
  auto entries = platform::listDirectory(named.has_parent_path() ? named.parent_path() : fs::path("."));
  if (!entries) return false;
  return std::ranges::any_of(*entries, [&](const platform::DirectoryEntry& e) {
    return e.isLink && equalsIgnoringCase(e.name, name);
  });
}

bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A path of the file list ("DRX\web.config") as a path below `folder`; nothing for an empty,
// absolute or climbing one.
std::optional<fs::path> listedPath(const fs::path& folder, std::string_view listed) {
  fs::path path = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = listed.find_first_of("\\/", start);
    const std::string_view part = listed.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
    path /= global::pathOfUtf8(part);
    if (end == std::string_view::npos) return path;
    start = end + 1;
  }
}

bool signedByOneOf(const fs::path& file, std::span<const payload::PublicKey> keys) {
  return std::ranges::any_of(keys, [&](const payload::PublicKey& key) {
    auto valid = payload::ValidateFileSignature(file, key);
    return valid && *valid;
  });
}

// Why the folder's "integrity.json" does not prove an installation of the suite; nothing when
// it does: its signature holds under one of `keys` and every file it lists is there.
std::optional<std::string> integrityShortcoming(const fs::path& folder, std::span<const payload::PublicKey> keys) {
  const fs::path list = folder / global::pathOfUtf8(kIntegrityFileName);
  fs::path signature = list;
  signature += ".minisig";
  if (!isRegularFile(list) || !isRegularFile(signature) || !signedByOneOf(list, keys)) {
    return fmt::format("{} ohne gültige Signatur", kIntegrityFileName);
  }
  auto text = config::ReadWholeFile(list, kMaxIntegrityFileSize);
  auto doc = text ? behavior::ParseLimitedJson(*text) : base::Result<nlohmann::ordered_json>(base::fail(text.error()));
  if (!doc || !doc->is_object() || doc->empty()) return fmt::format("{} ohne Dateiliste", kIntegrityFileName);
  for (const auto& [listed, hashes] : doc->items()) {
    auto path = listedPath(folder, listed);
    if (!path) return fmt::format("{} mit ungültigem Eintrag '{}'", kIntegrityFileName, listed);
    if (!isRegularFile(*path)) return fmt::format("die in {} genannte Datei '{}' fehlt", kIntegrityFileName, listed);
  }
  return std::nullopt;
}

std::string foreignFolderRefusal(const std::string& folder, const std::vector<std::string>& foreign,
                                 const std::optional<std::string>& integrity) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < foreign.size() && i < kShownForeignNames; ++i) found.push_back("'" + foreign[i] + "'");
  if (foreign.size() > kShownForeignNames) {
    found.push_back(fmt::format("{} weitere", foreign.size() - kShownForeignNames));
  }
  if (integrity) found.push_back(*integrity);
  return fmt::format(
      "'{}' ist nicht leer und enthält keine ZRK-Installation (gefunden: {}); wählen Sie einen leeren oder neuen "
      "Ordner oder den Ordner der bestehenden ZRK-Installation, oder entfernen Sie die fremden Dateien",
      folder, fmt::join(found, ", "));
}

}  // namespace

bool isSystemFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return false;
  fs::path canonical = fs::weakly_canonical(folder, ec);
  if (ec) canonical = fs::absolute(folder, ec);
  if (isVolumeRoot(canonical)) return true;
  for (const auto& protectedFolder : platform::protectedSystemFolders()) {
    if (isAtOrAbove(canonical, protectedFolder)) return true;
  }
  return false;
}

std::vector<payload::PublicKey> trustedInstallationKeys() {
  std::vector<payload::PublicKey> keys;
  auto add = [&](std::string_view text) {
    if (auto key = payload::parsePublicKey(text)) keys.push_back(*key);
  };
  add(settings::minisignPublicKeyProd);
  add(settings::minisignPublicKeyTest);
  // One key per line, as Base64 lines or whole key files.
  std::string_view earlier = settings::minisignEarlierPublicKeys;
  while (!earlier.empty()) {
    const std::size_t end = earlier.find('\n');
    std::string_view line = earlier.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !line.starts_with("untrusted comment:")) add(line);
    if (end == std::string_view::npos) break;
    earlier.remove_prefix(end + 1);
  }
  return keys;
}

bool isInstallationEntryName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSuffixes{".zrk-staging", ".zrk-part", ".zrk-previous", ".minisig",
                                                             ".tar"};
  static constexpr std::array<std::string_view, 9> kNames{"zrk.exe", "DRX",        "Database",       "WOT",   "GUI",
                                                          "KTS",     "index.json", "integrity.json", "Update"};
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view suffix : kSuffixes) {
      if (name.size() > suffix.size() && endsWithIgnoringCase(name, suffix)) {
        name.remove_suffix(suffix.size());
        stripped = true;
      }
    }
  }
  return std::ranges::any_of(kNames, [&](std::string_view known) { return equalsIgnoringCase(name, known); });
}

base::Result<void> checkFolderHoldsOnlyTheSuite(const fs::path& folder, std::span<const payload::PublicKey> moreKeys) {
  if (folder.empty()) return base::fail(refusal("es ist kein Ordner angegeben"));
  const std::string name = global::utf8Of(folder);
  if (isSystemFolder(folder)) return base::fail(refusal(fmt::format("'{}' ist ein Laufwerks- oder Systemordner", name)));
  if (isLinkOrJunction(folder)) {
    return base::fail(refusal(fmt::format(
        "'{}' ist eine Verknüpfung (symbolischer Link oder Verzeichnisverbindung); durch sie wird nichts gelöscht. "
        "Geben Sie den Ordner an, auf den sie zeigt, oder entfernen Sie die Verknüpfung",
        name)));
  }
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return base::fail(config::FileError("stat", folder, ec));
  if (!fs::is_directory(status)) {
    return base::fail(
        refusal(fmt::format("'{}' ist kein Ordner; wählen Sie einen anderen Installationsordner", name)));
  }
  auto entries = platform::listDirectory(folder);
  if (!entries) return base::fail(entries.error());
  std::vector<std::string> foreign;
  for (const auto& entry : *entries) {
    if (!isInstallationEntryName(entry.name)) foreign.push_back(entry.name);
  }
  if (foreign.empty()) return {};
  std::ranges::sort(foreign);
  std::optional<std::string> integrity;
  if (fs::exists(folder / global::pathOfUtf8(kIntegrityFileName), ec)) {
    std::vector<payload::PublicKey> keys = trustedInstallationKeys();
    keys.insert(keys.end(), moreKeys.begin(), moreKeys.end());
    integrity = integrityShortcoming(folder, keys);
    if (!integrity) return {};
  }
  return base::fail(refusal(foreignFolderRefusal(name, foreign, integrity)));
}

}  // namespace zrk::installer
