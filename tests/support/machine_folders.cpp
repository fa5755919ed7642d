/*
 * Redirects the machine-wide folders to places below a test's own root by setting environment
 * variables, and puts the old values back on destruction. The environment belongs to the whole
 * process, so objects with overlapping lifetimes must be destroyed in reverse order.
 */
#include "support/machine_folders.h"

#include <stdexcept>

#include "global/folders.h"
#include "global/utf8_path.h"
#include "platform/environment.h"

namespace zrk::testing {

MachineFolders::MachineFolders(const std::filesystem::path& root)
    : programData_(root / "ProgramData"),
      programFiles_(root / "ProgramFiles"),
      hostRoot_(root / "host"),
      temp_(root / "tmp") {
  set("ProgramData", programData_);
  set("ProgramFiles", programFiles_);
  set("ZRK_HOST_ROOT", hostRoot_);
  // Unlike the other folders, the temporary one is created here, before the variables point to it.
  std::filesystem::create_directories(temp_);
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) set(name, temp_);
}

MachineFolders::~MachineFolders() {
  // Going backwards restores the oldest value last, should a name have been set twice.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const auto& [name, value] = *it;
    if (value) {
      (void)platform::setEnv(name, *value);
    } else {
      (void)platform::unsetEnv(name);
    }
  }
}

std::filesystem::path MachineFolders::configDir() const {
  return programData_ / global::pathOfUtf8(global::kMakerFolderName) / global::pathOfUtf8(global::kSuiteFolderName);
}

void MachineFolders::set(const std::string& name, const std::filesystem::path& value) {
  // The old value is saved before it is overwritten; an empty one means the variable was not set.
  saved_.push_back({name, platform::getEnv(name)});
  if (!platform::setEnv(name, global::utf8Of(value))) throw std::runtime_error("cannot set " + name);
}

}  // namespace zrk::testing
