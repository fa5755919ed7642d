#pragma once

// Installers whose payload carries a tampered component: the payload itself is signed anew
// with the development key, so that only the component's own signature can notice.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "archive/test_streams.h"
#include "archive/untar.h"
#include "global/io_handler.h"
#include "support/build_paths.h"
#include "support/command.h"

namespace zrk::e2e {

// Flips bit `bit` of the byte at `offset` of `file` in place; a second call undoes it.
inline void flipBit(const std::filesystem::path& file, std::uint64_t offset, int bit) {
  // The kernel may release an executable that has just ended a moment later ("Text file busy").
  std::fstream f;
  for (int attempt = 0; attempt < 100 && !f.is_open(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.open(file, std::ios::binary | std::ios::in | std::ios::out);
  }
  f.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  f.get(byte);
  byte = static_cast<char>(byte ^ (1 << bit));
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(byte);
  ASSERT_TRUE(f.good()) << file << " at " << offset;
}

// The demo payload's members (component archives, their signatures, index and integrity files)
// unpacked into `folder`.
inline void unpackDemoPayload(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::ifstream in(zrk::testing::kDemoPayload, std::ios::binary);
  const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::BytesReader source(std::span(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size()));
  auto unpacked = archive::extractCargoPackage(source, folder, global::DefaultIOHandler());
  ASSERT_TRUE(unpacked) << unpacked.error().text();
}

// A copy of the installer in `dir` whose payload (signed anew with the development key) carries
// `name` of the unpacked demo payload in `members` with one bit flipped in its middle: only the
// component's own signature can notice.
inline std::filesystem::path installerWithFlippedComponent(const std::filesystem::path& dir,
                                                           const std::filesystem::path& members,
                                                           const std::string& name) {
  using zrk::testing::runCommand;
  auto q = [](const std::filesystem::path& path) { return zrk::testing::shellQuote(path.string()); };
  const std::filesystem::path archive = members / name;
  const std::uint64_t at = std::filesystem::file_size(archive) / 2;
  flipBit(archive, at, 3);
  auto packed = runCommand("cd " + q(members) + " && tar --format=ustar --owner=0 --group=0 -cf - * | gzip -1 > " +
                           q(dir / "repacked.tar.gz"));
  flipBit(archive, at, 3);
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
  auto signed_ = runCommand("minisign -S -s " + q(zrk::testing::kDevKey) + " -m " + q(dir / "repacked.tar.gz") +
                            " -x " + q(dir / "repacked.minisig") + " 2>&1");
  EXPECT_EQ(signed_.exitCode, 0) << signed_.output;
  const std::filesystem::path installer = dir / "zrk-installer";
  std::filesystem::copy_file(zrk::testing::kUnembedded, installer, std::filesystem::copy_options::overwrite_existing);
  auto embedded = runCommand(q(zrk::testing::kPayloadTool) + " embed " + q(installer) + " " +
                             q(dir / "repacked.tar.gz") + " " + q(dir / "repacked.minisig") + " 2>&1");
  EXPECT_EQ(embedded.exitCode, 0) << embedded.output;
  return installer;
}

}  // namespace zrk::e2e
