#include "platform/folder_access.h"

#include <fmt/format.h>

namespace zrk::platform {

std::string_view accessName(Access access) {
  switch (access) {
    case Access::Configuration: return "Konfiguration";
    case Access::Secret: return "nur Administratoren";
    case Access::Installation: return "Installation";
    case Access::TestFolder: return "Testsystem";
  }
  return "unbekannt";
}

base::Error linkRefused(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return base::Error(fmt::format("{} ist eine Verknüpfung (symbolischer Link oder Verzeichnisverbindung) und wird "
                                 "nicht verwendet",
                                 std::string(text.begin(), text.end())),
                     {base::Kind::InvalidInput});
}

}  // namespace zrk::platform
