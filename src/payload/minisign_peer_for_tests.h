#pragma once

// Test helpers that drive Debian's `minisign` as the reference peer. Only tests include this.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "payload/minisign.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::payload::testpeer {

inline bool minisignAvailable() {
  return testing::runCommand("minisign -v >/dev/null 2>&1").exitCode == 0;
}

// A key pair made by `minisign -G -W` (no password).
struct MinisignKey {
  std::filesystem::path publicFile;
  std::filesystem::path secretFile;
  PublicKey pk;
};

inline MinisignKey makeKey(const std::filesystem::path& dir, const std::string& name) {
  MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
  auto made = testing::runCommand("minisign -G -W -f -p " + testing::shellQuote(key.publicFile.string()) +
                                  " -s " + testing::shellQuote(key.secretFile.string()) + " 2>&1");
  EXPECT_EQ(made.exitCode, 0) << made.output;
  auto parsed = parsePublicKey(testing::readFile(key.publicFile));
  EXPECT_TRUE(parsed.has_value());
  if (parsed) key.pk = *parsed;
  return key;
}

// Signs `file` with `minisign -S` plus `options` (e.g. "-l", "-t 'comment'") into
// `file`.minisig and returns the signature text.
inline std::string sign(const MinisignKey& key, const std::filesystem::path& file,
                        const std::string& options = "") {
  std::string sigFile = file.string() + ".minisig";
  auto made = testing::runCommand("minisign -S " + options + " -s " + testing::shellQuote(key.secretFile.string()) +
                                  " -m " + testing::shellQuote(file.string()) + " -x " +
                                  testing::shellQuote(sigFile) + " 2>&1");
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return testing::readFile(sigFile);
}

}  // namespace zrk::payload::testpeer
