#include "platform/folder_access.h"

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

}  // namespace zrk::platform
