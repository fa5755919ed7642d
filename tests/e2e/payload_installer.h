#pragma once

// Installers carrying a payload of the test's own, packed by GNU tar and put in with
// `zrk-payload embed` as the suite's release build does, and the shell words that make them.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/shell_words.h"
#include "support/build_paths.h"
#include "support/command.h"

namespace zrk::e2e {

// Packs the payload members in `members` (component archives, their signatures, index and
// integrity files) into the payload file `payload`: a gzip'd ustar archive owned by root.
inline zrk::testing::CommandResult packPayload(const std::filesystem::path& members, const std::filesystem::path& payload) {
  return zrk::testing::runCommand("(cd " + q(members) + " && tar --format=ustar --owner=0 --group=0 -cf - * | gzip -1 > " +
                                  q(payload) + ") 2>&1");
}

// A copy at `installer` of the installer without a payload, carrying `payload` with the
// signature file `signature`.
inline std::filesystem::path installerCarrying(const std::filesystem::path& installer, const std::filesystem::path& payload,
                                               const std::filesystem::path& signature) {
  std::filesystem::copy_file(zrk::testing::kUnembedded, installer, std::filesystem::copy_options::overwrite_existing);
  auto embedded = zrk::testing::runCommand(q(zrk::testing::kPayloadTool) + " embed " + q(installer) + " " + q(payload) +
                                           " " + q(signature) + " 2>&1");
  EXPECT_EQ(embedded.exitCode, 0) << embedded.output;
  return installer;
}

}  // namespace zrk::e2e
