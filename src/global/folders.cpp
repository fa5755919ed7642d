#include "global/folders.h"

#include <optional>
#include <string>

#include "global/utf8_path.h"
#include "platform/environment.h"
#include "platform/system_folders.h"

namespace zrk::global {
namespace {

// The folder named by the environment variable, or the system's own folder of that role when
// the variable is missing or empty, joined with the maker's and the suite's folder names.
std::filesystem::path suiteFolderBelow(std::string_view variable, std::filesystem::path fallback) {
  std::optional<std::string> value = platform::getEnv(variable);
  std::filesystem::path base = value && !value->empty() ? pathOfUtf8(*value) : std::move(fallback);
  return base / pathOfUtf8(kMakerFolderName) / pathOfUtf8(kSuiteFolderName);
}

}  // namespace

std::filesystem::path DefaultZRKConfigDirectory() {
  return suiteFolderBelow("ProgramData", platform::programDataFolder());
}

std::filesystem::path MachineZRKConfigDirectory() {
  return platform::machineProgramDataFolder() / pathOfUtf8(kMakerFolderName) / pathOfUtf8(kSuiteFolderName);
}

std::filesystem::path DefaultZRKInstallDirectory() {
  return suiteFolderBelow("ProgramFiles", platform::programFilesFolder());
}

}  // namespace zrk::global
