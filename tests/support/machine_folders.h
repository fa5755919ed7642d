#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zrk::testing {

// The machine-wide folders of the installer and its tools moved into a test's own folder:
// ProgramData, ProgramFiles and ZRK_HOST_ROOT (the host's stand-ins for the registry and the
// services) and the temporary folder (TMPDIR, TMP, TEMP; created) point below `root` while
// the object lives, and get their earlier values back afterwards. Every process the test
// starts inherits them, so a test that runs the installer or a tool, in this process or as a
// child, never touches the machine's own folders, and files with fixed names in the
// temporary folder (the uninstallation's purge script) are not shared between tests that
// run at the same time.
class MachineFolders {
 public:
  explicit MachineFolders(const std::filesystem::path& root);
  ~MachineFolders();
  MachineFolders(const MachineFolders&) = delete;
  MachineFolders& operator=(const MachineFolders&) = delete;

  const std::filesystem::path& programData() const { return programData_; }
  const std::filesystem::path& programFiles() const { return programFiles_; }
  const std::filesystem::path& hostRoot() const { return hostRoot_; }
  const std::filesystem::path& temp() const { return temp_; }
  // The installer's configuration folder below programData().
  std::filesystem::path configDir() const;

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  void set(const std::string& name, const std::filesystem::path& value);

  std::filesystem::path programData_;
  std::filesystem::path programFiles_;
  std::filesystem::path hostRoot_;
  std::filesystem::path temp_;
  std::vector<Saved> saved_;
};

// A fixture for tests that run the installer or a tool: its own TempDir as `dir` and the
// machine folders below it as `machine` ("ProgramData", "ProgramFiles", "host", "tmp").
class MachineTest : public TempDirTest {
 protected:
  MachineFolders machine{dir.path()};
};

}  // namespace zrk::testing
