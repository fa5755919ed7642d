#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "secret_key.h"

namespace zrk::payloadtool {

// One component of the suite: its key in the build index, its archive in the payload and the
// folder (or, for the shell, the file) of the unpacked suite that it holds.
struct Component {
  std::string indexKey;
  std::string archiveName;
  std::string sourceName;
};

// The six components in the order of the payload: DRX, Database, WOT, GUI, the shell, KTS.
const std::vector<Component>& suiteComponents();

// The executables the installer marks executable, relative to the unpacked suite.
const std::vector<std::string>& suiteExecutables();

struct BuildOptions {
  // The unpacked suite: the folders "DRX", "Database", "WOT", "GUI", "KTS" and the file "zrk.exe".
  std::filesystem::path suiteDir;
  // The payload to write; its signature goes to the same path + ".minisig".
  std::filesystem::path output;
  // Where the component archives are staged; default: "<output>.parts", removed afterwards.
  std::filesystem::path workDir;
  SecretKey key;
  // The signing time in Unix seconds; also the modification time of every archive entry.
  std::int64_t timestamp = 0;
  std::string version;
  std::string platform = "windows_amd64";
  // "YYYY-MM-DDTHH:MM:SS"; default: the signing time in UTC.
  std::string buildTime;
  std::string serviceCommitID = "00000000";
  std::string shellCommitID = "00000000";
  int gzipLevel = 6;
  // Progress lines ("DRX.tar: 1234 Bytes"); may be empty.
  std::function<void(std::string_view)> progress;
};

// Builds the signed payload: each component archive (folder entries before their files, mode
// 0777 for folders and ".exe" files, 0666 for other files, owner and group 0) with its
// signature file, "index.json" and "integrity.json" with theirs, all in one ustar archive in
// one gzip member, and the payload's signature file. Memory use does not grow with the suite.
base::Result<void> buildPayload(const BuildOptions& options);

// The text of "index.json" and "integrity.json": two-space indentation, CR LF line ends,
// a final line end. `entries` keep their order.
std::string indexJsonText(const BuildOptions& options,
                          const std::vector<std::pair<std::string, std::string>>& tarHashes);
std::string integrityJsonText(const std::vector<std::pair<std::string, std::string>>& fileHashes);

// "YYYY-MM-DDTHH:MM:SS" of a Unix time in UTC.
std::string formatBuildTime(std::int64_t unixSeconds);

}  // namespace zrk::payloadtool
