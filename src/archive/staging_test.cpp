/*
 * Runs moveStagedInto on real folders and compares the destination tree, names and contents
 * together, with what it should hold. The fixture builds the same small staged tree for each test.
 * One test moves it into an empty folder and then merges a second batch, the other expects an
 * error at a link and at a file that stands where a folder should go.
 */
#include "archive/staging.h"

#include <set>

#include <gtest/gtest.h>

#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::archive {
namespace {

using zrk::testing::readFile;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

// Every path below `root` with its content, "/" after folders.
std::set<std::string> contents(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // generic_string() gives forward slashes on every platform, so the expected sets need no
    // variants.
    auto rel = it->path().lexically_relative(root).generic_string();
    out.insert(it->is_directory() ? rel + "/" : rel + "=" + readFile(it->path()));
  }
  return out;
}

class StagingTest : public zrk::testing::TempDirTest {
 protected:
  // The members below are initialised before this body runs, so both paths are ready here.
  StagingTest() {
    fs::create_directories(staging / "DRX" / "bin");
    writeFile(staging / "DRX" / "bin" / "app.dll", "new dll");
    writeFile(staging / "DRX" / "web.config", "new config");
    writeFile(staging / "zrk.exe", "new shell");
    fs::create_directories(dest);
  }
  const global::IOHandler io = global::DefaultIOHandler();
  const fs::path staging = dir / "DRX.tar.zrk-staging";
  const fs::path dest = dir / "dest";
};

TEST_F(StagingTest, MovesIntoAnEmptyFolderAndMergesIntoExistingOnes) {
  ASSERT_TRUE(moveStagedInto(staging, dest, io));
  const std::set<std::string> fresh = {"DRX/", "DRX/bin/", "DRX/bin/app.dll=new dll", "DRX/web.config=new config",
                                       "zrk.exe=new shell"};
  EXPECT_EQ(contents(dest), fresh);
  // The destination lacked both names, so each was renamed away whole.
  EXPECT_TRUE(fs::is_empty(staging));

  // Again over the result plus a file of the user's: files are replaced, the user's stays.
  fs::create_directories(staging / "DRX");
  // DRX now exists on both sides, so this run takes the merging path.
  writeFile(staging / "DRX" / "web.config", "newer config");
  writeFile(dest / "DRX" / "notes.txt", "mine");
  ASSERT_TRUE(moveStagedInto(staging, dest, io));
  EXPECT_EQ(contents(dest), (std::set<std::string>{"DRX/", "DRX/bin/", "DRX/bin/app.dll=new dll",
                                                   "DRX/web.config=newer config", "DRX/notes.txt=mine",
                                                   "zrk.exe=new shell"}));
}

TEST_F(StagingTest, StopsAtALinkOrAFolderMeetingAFile) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  writeFile(outside / "web.config", "outside");
  // Creating links can need a privilege; with an error code instead of an exception the link half
  // is then skipped.
  std::error_code noLinks;
  fs::create_directory_symlink(outside, dest / "DRX", noLinks);
  if (!noLinks) {
    auto through = moveStagedInto(staging, dest, io);
    ASSERT_FALSE(through);
    EXPECT_EQ(contents(outside), std::set<std::string>{"web.config=outside"});
    // Removes the link itself, not the folder it points to, and frees the name for the clash
    // below.
    fs::remove(dest / "DRX");
  }
  writeFile(dest / "DRX", "a file where the folder goes");
  auto clash = moveStagedInto(staging, dest, io);
  ASSERT_FALSE(clash);
  EXPECT_EQ(readFile(dest / "DRX"), "a file where the folder goes");
}

}  // namespace
}  // namespace zrk::archive
