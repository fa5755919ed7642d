#pragma once

// Where the build put the programs that tests run and where the repository keeps the files they
// read. Test executables only: the folders come from their compile definitions.

#include <filesystem>

namespace zrk::testing {

inline const std::filesystem::path kBinaryDir = ZRK_BINARY_DIR;
// Every module's test data lies two folders below the repository (src/<module>/testdata).
inline const std::filesystem::path kRepoDir =
    std::filesystem::path(ZRK_TEST_DATA_DIR).parent_path().parent_path().parent_path();

// The installer with the demo payload (".exe" in the Windows build), the same without a
// payload, and the host's "sc" stand-in beside them.
inline const std::filesystem::path kInstaller =
    kBinaryDir / "src" / "main" /
    (std::filesystem::path::preferred_separator == '/' ? "zrk-installer" : "zrk-installer.exe");
inline const std::filesystem::path kUnembedded = kBinaryDir / "src" / "main" / "zrk-installer-unembedded";
inline const std::filesystem::path kSc = kBinaryDir / "src" / "main" / "zrk-sc";

inline const std::filesystem::path kPayloadTool = kBinaryDir / "tools" / "payload" / "zrk-payload";
inline const std::filesystem::path kIdentityTool = kBinaryDir / "tools" / "zrk-identity" / "zrk-identity";
// The signed demo payload the installer embeds; its signature lies beside it (".minisig").
inline const std::filesystem::path kDemoPayload = kBinaryDir / "payload" / "demo" / "payload.tar.gz";

// The development keys: the payload's minisign pair and the data centre's keys.
inline const std::filesystem::path kDevKeys = kRepoDir / "settings" / "dev-keys";
inline const std::filesystem::path kDevKey = kDevKeys / "minisign-dev-prod.key";
inline const std::filesystem::path kDevPub = kDevKeys / "minisign-dev-prod.pub";

}  // namespace zrk::testing
