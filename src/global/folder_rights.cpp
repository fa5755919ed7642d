#include "global/folder_rights.h"

#include <fmt/format.h>

#include "global/utf8_path.h"

namespace zrk::global {

base::Result<std::optional<std::string>> SecureFolder(const IOHandler& io, const std::filesystem::path& folder,
                                                      Perms perms, platform::Access access,
                                                      OnForeignFolder onForeign) {
  auto info = io.Stat(folder);
  if (!info) {
    if (!base::is(info.error(), base::Kind::NotExist)) return base::fail(info.error());
    if (auto made = io.MkdirAllAs(folder, perms, access); !made) return base::fail(made.error());
    return std::nullopt;
  }
  auto ownership = io.ReadOwnership(folder);
  // A list that hides even its owner from the administrators is someone else's as well.
  if (!ownership && !base::is(ownership.error(), base::Kind::PermissionDenied)) return base::fail(ownership.error());
  if (!ownership) ownership = platform::Ownership{"einem unbekannten Besitzer (Zugriffsrechte nicht lesbar)", false, false};
  if (ownership->trusted()) return std::nullopt;
  const std::string found = fmt::format("Der Ordner {} gehört {}{}", utf8Of(folder), ownership->owner,
                                        ownership->othersCanWrite ? ", andere Benutzer dürfen darin schreiben" : "");
  const std::string refused = fmt::format("{}; er wird nicht verwendet", found);
  if (onForeign == OnForeignFolder::Refuse) return base::fail(base::Error(refused, {base::Kind::PermissionDenied}));
  if (auto taken = io.TakeOver(folder, access); !taken) {
    return base::fail(base::wrap(refused, taken.error()));
  }
  return fmt::format("{}; er wurde übernommen: Besitzer sind jetzt die Administratoren, Zugriffsrechte \"{}\"",
                     found, platform::accessName(access));
}

base::Result<std::optional<std::string>> MkdirAllInherited(const IOHandler& io, const std::filesystem::path& folder,
                                                           Perms perms) {
  if (auto made = io.MkdirAll(folder, perms); !made) return base::fail(made.error());
  return std::nullopt;
}

base::Result<void> CheckWrittenByAdministrator(const IOHandler& io, const std::filesystem::path& file,
                                               std::string_view what) {
  auto ownership = io.ReadOwnership(file);
  if (!ownership) {
    if (base::is(ownership.error(), base::Kind::NotExist)) return {};
    return base::fail(ownership.error());
  }
  if (ownership->ownerTrusted) return {};
  return base::fail(base::Error(
      fmt::format("{} {} wurde nicht von einem Administrator angelegt (Besitzer: {}) und wird nicht verwendet. "
                  "Bitte prüfen Sie die Datei; ein Administrator kann sie löschen.",
                  what, utf8Of(file), ownership->owner),
      {base::Kind::PermissionDenied}));
}

}  // namespace zrk::global
