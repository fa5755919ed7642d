#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace zrk::payloadtool {

struct DemoOptions {
  // The suite folder to create: "DRX", "Database", "WOT", "GUI", "KTS" and "zrk.exe".
  std::filesystem::path outDir;
  // The unpacked size to aim at, in bytes (the result lies close to it).
  std::uint64_t size = 0;
  // The same seed and size give the same bytes.
  std::uint64_t seed = 1;
  // The shell executable to place as "zrk.exe"; when empty a stand-in binary is generated.
  std::filesystem::path shellExecutable;
  std::function<void(std::string_view)> progress;
};

struct DemoSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes a demo suite shaped like the real one: each module service with its executable at
// the path the installer marks executable, libraries, configuration and documentation; a GUI
// "wwwroot" tree of about 900 web assets in sub-folders; about 70 database files. The content
// mixes incompressible data (about a quarter) with data shaped like binaries, databases, logs
// and markup, so that gzip -6 packs it at about the real ratio (2.6:1). Files are written in a
// stream through one buffer; memory does not grow with the size.
base::Result<DemoSummary> generateDemoSuite(const DemoOptions& options);

}  // namespace zrk::payloadtool
