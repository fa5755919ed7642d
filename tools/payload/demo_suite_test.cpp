/*
 * Generates small suites in a temporary folder and checks them from outside: the layout by walking
 * the tree, the effect of the seed by comparing trees, and the compressibility by running tar and
 * gzip. Each test makes its own suites through the fixture, with a generated shell executable and
 * no progress callback. The tests that need command line tools are skipped where those are
 * missing.
 */
#include "demo_suite.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "suite_builder.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::payloadtool {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;

// The comparisons run GNU tar, gzip and diff through a POSIX shell.
bool posixToolsAvailable() {
  return runCommand("sh -c 'command -v tar && command -v gzip && command -v diff' >/dev/null 2>&1").exitCode == 0;
}

class DemoSuiteTest : public testing::TempDirTest {
 protected:
  DemoSummary make(const fs::path& out, std::uint64_t size, std::uint64_t seed) {
    auto made = generateDemoSuite({out, size, seed, {}, {}});
    EXPECT_TRUE(made.has_value()) << made.error().text();
    // A failed generation gives an empty summary here, so the test goes on and reports its other
    // expectations too.
    return made.value_or(DemoSummary{});
  }
  static std::size_t countFiles(const fs::path& folder, std::string_view extension = "") {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      count += entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension);
    }
    return count;
  }
};

TEST_F(DemoSuiteTest, LayoutIsThatOfTheRealSuite) {
  DemoSummary summary = make(dir / "suite", 5'000'000, 1);
  // Three modules of 7 files, 70 databases, 900 GUI files and zrk.exe.
  EXPECT_EQ(summary.files, 992u);
  EXPECT_NEAR(static_cast<double>(summary.bytes), 5e6, 5e6 * 0.01);
  for (const std::string& executable : suiteExecutables()) {
    EXPECT_TRUE(fs::is_regular_file(dir / "suite" / executable)) << executable;
  }
  EXPECT_EQ(countFiles(dir / "suite" / "Database", ".db"), 70u);
  EXPECT_TRUE(fs::exists(dir / "suite" / "Database" / "ADB000.db"));
  EXPECT_TRUE(fs::exists(dir / "suite" / "Database" / "VDB014.db"));
  // 892 generated assets plus index.html and app.css, 894 in all.
  std::size_t assets = countFiles(dir / "suite" / "GUI" / "wwwroot");
  EXPECT_GE(assets, 880u);
  EXPECT_LE(assets, 920u);
  EXPECT_TRUE(fs::exists(dir / "suite" / "GUI" / "wwwroot" / "app.css"));
  std::size_t folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "suite" / "GUI" / "wwwroot")) folders += entry.is_directory();
  EXPECT_GT(folders, 40u);
}

TEST_F(DemoSuiteTest, SeedDecidesTheContent) {
  if (!posixToolsAvailable()) GTEST_SKIP() << "no POSIX shell with diff";
  make(dir / "a", 1'000'000, 5);
  make(dir / "b", 1'000'000, 5);
  make(dir / "c", 1'000'000, 6);
  auto same = runCommand("diff -rq " + shellQuote((dir / "a").string()) + " " + shellQuote((dir / "b").string()));
  EXPECT_EQ(same.exitCode, 0) << same.output;
  // The DRX weights are fixed, so this library has the same size under both seeds and a difference
  // can only come from its content.
  EXPECT_NE(readFile(dir / "a" / "DRX" / "QuenzRZ.ZRK.DRX.Core.dll"), readFile(dir / "c" / "DRX" / "QuenzRZ.ZRK.DRX.Core.dll"));
}

TEST_F(DemoSuiteTest, GzipPacksItAtAboutTheRealRatio) {
  if (!posixToolsAvailable()) GTEST_SKIP() << "no POSIX shell with tar and gzip";
  // 1.15 GB of the real suite pack to 440 MB (0.38).
  make(dir / "suite", 16'000'000, 1);
  // A pipeline returns the exit code of its last command, here wc. If tar failed early, the small
  // count would show up in the lower bound on the ratio.
  auto packed = runCommand("tar -cf - -C " + shellQuote((dir / "suite").string()) + " . | gzip -6 | wc -c");
  ASSERT_EQ(packed.exitCode, 0);
  double ratio = std::stod(packed.output) / 16e6;
  EXPECT_GT(ratio, 0.33);
  EXPECT_LT(ratio, 0.43);
}

}  // namespace
}  // namespace zrk::payloadtool
