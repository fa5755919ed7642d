#include <algorithm>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "support/temp_dir.h"

namespace zrk::logging {
namespace {

using ::testing::ElementsAre;
using zrk::testing::readFile;
using zrk::testing::writeFile;

// The names in `dir`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<void> write(base::Writer& w, std::string_view text) { return w.write(global::bytesOf(text)); }

class RotatorTest : public zrk::testing::TempDirTest {
 protected:
  Rotator::Options options(std::uint64_t maxSize, std::int8_t keep = 5) {
    Rotator::Options o;
    o.path = dir.path() / "logs";
    o.filename = "zrk.log";
    o.maxSize = maxSize;
    o.oldLogsToKeep = keep;
    o.ioHandler = global::DefaultIOHandler();
    // Distinct, ordered names without depending on the clock's resolution.
    o.nextFilename = [this](const global::IOHandler&, const std::filesystem::path& folder, const std::string& name) {
      return folder / fmt::format("{}.2026-01-01T00-00-00.{:07}", name, ++rotations);
    };
    return o;
  }
  int rotations = 0;
};

// Whether the file system keeps POSIX mode bits (Windows reports only the read-only flag).
bool keepsModeBits(const std::filesystem::path& dir) {
  const auto probe = dir / "mode-probe";
  writeFile(probe, "");
  std::filesystem::permissions(probe, std::filesystem::perms(0600));
  const bool kept = (std::filesystem::status(probe).permissions() & std::filesystem::perms::group_read) ==
                    std::filesystem::perms::none;
  std::filesystem::remove(probe);
  return kept;
}

TEST_F(RotatorTest, CreatesFolderAndFileWithPermissions) {
  auto rotator = Rotator::Create(options(100));
  ASSERT_TRUE(rotator) << rotator.error().text();
  ASSERT_TRUE(write(**rotator, "eins\n"));
  ASSERT_TRUE((*rotator)->Close());
  EXPECT_EQ(readFile(dir / "logs/zrk.log"), "eins\n");
  if (!keepsModeBits(dir.path())) GTEST_SKIP() << "the file system keeps no mode bits";
  // 0644, as far as the umask lets it through.
  const auto mode = std::filesystem::status(dir / "logs/zrk.log").permissions();
  EXPECT_NE(mode & std::filesystem::perms::owner_write, std::filesystem::perms::none);
  EXPECT_EQ(mode & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_write |
                    std::filesystem::perms::others_write),
            std::filesystem::perms::none);
  // The folder can be searched, or the file inside could not be opened again.
  EXPECT_NE(std::filesystem::status(dir / "logs").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
}

TEST_F(RotatorTest, ExactMaxSizeStaysOneByteMoreRotates) {
  auto rotator = Rotator::Create(options(10));
  ASSERT_TRUE(rotator) << rotator.error().text();
  auto& r = **rotator;
  ASSERT_TRUE(write(r, "0123"));
  ASSERT_TRUE(write(r, "456789"));
  EXPECT_EQ(r.currentSize(), 10u);
  EXPECT_THAT(namesIn(dir / "logs"), ElementsAre("zrk.log"));

  ASSERT_TRUE(write(r, "X"));
  EXPECT_EQ(r.currentSize(), 1u);
  ASSERT_TRUE(r.Close());
  EXPECT_THAT(namesIn(dir / "logs"), ElementsAre("zrk.log", "zrk.log.2026-01-01T00-00-00.0000001"));
  EXPECT_EQ(readFile(dir / "logs/zrk.log"), "X");
  EXPECT_EQ(readFile(dir / "logs/zrk.log.2026-01-01T00-00-00.0000001"), "0123456789");
}

TEST_F(RotatorTest, AnEmptyFileIsNotRotatedForALargeRecord) {
  auto rotator = Rotator::Create(options(4));
  ASSERT_TRUE(rotator);
  ASSERT_TRUE(write(**rotator, "larger than four"));
  ASSERT_TRUE((*rotator)->Close());
  EXPECT_THAT(namesIn(dir / "logs"), ElementsAre("zrk.log"));
}

TEST_F(RotatorTest, ExistingFileIsContinuedOrMovedAside) {
  struct Case {
    std::string existing;
    std::uint64_t sizeAfter;
    std::string contentAfter;
    std::vector<std::string> namesAfter;
  };
  const std::vector<Case> cases = {
      {"123456", 6, "123456", {"zrk.log"}},                                       // exactly maxSize: continued
      {"1234567", 0, "", {"zrk.log", "zrk.log.2026-01-01T00-00-00.0000001"}},  // larger: moved aside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directories(dir / "logs");
    rotations = 0;
    writeFile(dir / "logs/zrk.log", c.existing);
    auto rotator = Rotator::Create(options(6));
    ASSERT_TRUE(rotator) << rotator.error().text();
    EXPECT_EQ((*rotator)->currentSize(), c.sizeAfter);
    ASSERT_TRUE((*rotator)->Close());
    EXPECT_EQ(readFile(dir / "logs/zrk.log"), c.contentAfter);
    EXPECT_EQ(namesIn(dir / "logs"), c.namesAfter);
  }
}

TEST_F(RotatorTest, RemovesTheOldestRotatedFilesBeyondKeep) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;  // rotated names before the rotation
    std::vector<std::string> remaining;
  };
  const std::string next = "zrk.log.2026-01-01T00-00-00.0000000";
  const std::vector<Case> cases = {
      {"SixRotatedKeepFive",
       {"zrk.log.2025-03-01T10-00-00.0000000", "zrk.log.2024-12-31T23-59-59.9999999",
        "zrk.log.2025-01-01T00-00-00.0000000", "zrk.log.2025-02-01T00-00-00.0000000",
        "zrk.log.2025-01-15T08-30-00.5000000"},
       {"other.log.2000-01-01T00-00-00.0000000", "zrk.log", "zrk.log.2025-01-01T00-00-00.0000000",
        "zrk.log.2025-01-15T08-30-00.5000000", "zrk.log.2025-02-01T00-00-00.0000000",
        "zrk.log.2025-03-01T10-00-00.0000000", next}},
      {"UnreadableTimeIsRemovedLast",
       {"zrk.log.2024-01-01T00-00-00.00000001", "zrk.log.2025-01-01T00-00-00.0000000",
        "zrk.log.2025-02-01T00-00-00.0000000", "zrk.log.2025-03-01T00-00-00.0000000",
        "zrk.log.2025-04-01T00-00-00.0000000", "zrk.log.2025-05-01T00-00-00.0000000"},
       {"other.log.2000-01-01T00-00-00.0000000", "zrk.log", "zrk.log.2024-01-01T00-00-00.00000001",
        "zrk.log.2025-03-01T00-00-00.0000000", "zrk.log.2025-04-01T00-00-00.0000000",
        "zrk.log.2025-05-01T00-00-00.0000000", next}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "logs");
    std::filesystem::create_directories(dir / "logs");
    for (const auto& name : c.existing) writeFile(dir / "logs" / name, name);
    writeFile(dir / "logs/other.log.2000-01-01T00-00-00.0000000", "another log");
    auto o = options(3, 5);
    o.nextFilename = [&](const global::IOHandler&, const std::filesystem::path& folder, const std::string&) {
      return folder / next;
    };
    auto rotator = Rotator::Create(o);
    ASSERT_TRUE(rotator) << rotator.error().text();
    ASSERT_TRUE(write(**rotator, "abc"));
    ASSERT_TRUE(write(**rotator, "d"));
    ASSERT_TRUE((*rotator)->Close());
    EXPECT_EQ(namesIn(dir / "logs"), c.remaining);
  }
}

TEST_F(RotatorTest, NegativeKeepRemovesNothing) {
  std::filesystem::create_directories(dir / "logs");
  for (int i = 1; i <= 3; ++i) writeFile(dir / "logs" / fmt::format("zrk.log.2025-01-0{}T00-00-00.0000000", i), "x");
  ASSERT_TRUE(removeOldLogFiles(global::DefaultIOHandler(), dir / "logs", "zrk.log", -1));
  EXPECT_EQ(namesIn(dir / "logs").size(), 3u);
  ASSERT_TRUE(removeOldLogFiles(global::DefaultIOHandler(), dir / "logs", "zrk.log", 0));
  EXPECT_THAT(namesIn(dir / "logs"), ElementsAre());
}

TEST_F(RotatorTest, RotationUsesTheReplaceableOperations) {
  std::vector<std::string> calls;
  auto o = options(2, 3);
  o.removeOldLogs = [&](const global::IOHandler&, const std::filesystem::path& folder, const std::string& name, int keep) {
    calls.push_back(fmt::format("{} {} {}", folder.filename().string(), name, keep));
    return base::Result<void>{};
  };
  auto rotator = Rotator::Create(o);
  ASSERT_TRUE(rotator);
  ASSERT_TRUE(write(**rotator, "ab"));
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(write(**rotator, "c"));
  EXPECT_THAT(calls, ElementsAre("logs zrk.log 3"));
  EXPECT_EQ(rotations, 1);
}

TEST_F(RotatorTest, ErrorsOfTheFileOperations) {
  struct Case {
    std::string name;
    std::function<void(global::IOHandler&)> breakIt;
    std::string expected;
  };
  const auto folder = (dir / "logs").string();
  const std::vector<Case> cases = {
      {"Mkdir",
       [](global::IOHandler& io) {
         io.MkdirAll = [](const std::filesystem::path&, global::Perms) {
           return base::Result<void>(base::fail(base::Error("mkdir: permission denied", {base::Kind::PermissionDenied})));
         };
       },
       "could not create directory '" + folder + "': mkdir: permission denied"},
      {"StatOtherThanMissing",
       [](global::IOHandler& io) {
         io.Stat = [](const std::filesystem::path&) {
           return base::Result<global::FileInfo>(base::fail(base::Error("stat: i/o error", {base::Kind::Io})));
         };
       },
       "stat: i/o error"},
      {"Open",
       [](global::IOHandler& io) {
         io.OpenFile = [](const std::filesystem::path&, global::OpenFlags, global::Perms) {
           return base::Result<std::unique_ptr<global::File>>(base::fail(base::Error("open: no space")));
         };
       },
       "open: no space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options(10);
    c.breakIt(o.ioHandler);
    auto rotator = Rotator::Create(o);
    ASSERT_FALSE(rotator);
    EXPECT_EQ(rotator.error().text(), c.expected);
  }
}

TEST_F(RotatorTest, FailedRenameIsReturnedByWrite) {
  auto o = options(2);
  o.ioHandler.Rename = [](const std::filesystem::path&, const std::filesystem::path&) {
    return base::Result<void>(base::fail(base::Error("rename: busy")));
  };
  auto rotator = Rotator::Create(o);
  ASSERT_TRUE(rotator);
  ASSERT_TRUE(write(**rotator, "ab"));
  auto failed = write(**rotator, "c");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "rename: busy");
}

TEST(NextRotatedFilename, AppendsOneWhileTheNameIsTaken) {
  global::IOHandler io;
  std::vector<std::string> asked;
  io.Stat = [&](const std::filesystem::path& p) -> base::Result<global::FileInfo> {
    asked.push_back(p.filename().string());
    if (asked.size() == 1) return global::FileInfo{};
    return base::fail(base::Error("missing", {base::Kind::NotExist}));
  };
  const auto name = nextRotatedFilename(io, "logs", "zrk.log").filename().string();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(name, asked[0] + "1");
  EXPECT_TRUE(std::regex_match(asked[0], std::regex(R"(zrk\.log\.\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{7})")))
      << asked[0];
}

}  // namespace
}  // namespace zrk::logging
