#include "platform/file_lock.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/self_path.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::platform {
namespace {

std::string utf8Of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

using FileLockTest = testing::TempDirTest;

TEST_F(FileLockTest, SecondLockOnTheSameFileIsRefusedUntilTheFirstEnds) {
  auto first = tryLockFile(dir / "run.lock");
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_NE(*first, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "run.lock"));

  auto second = tryLockFile(dir / "run.lock");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, nullptr);

  first->reset();
  auto third = tryLockFile(dir / "run.lock");
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_NE(*third, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "run.lock")) << "the lock file stays in place";
}

TEST_F(FileLockTest, LocksOnDifferentFilesAreIndependent) {
  auto a = tryLockFile(dir / "a.lock");
  auto b = tryLockFile(dir / "b.lock");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, nullptr);
  EXPECT_NE(*b, nullptr);
}

TEST_F(FileLockTest, MissingFolderIsAnError) {
  auto lock = tryLockFile(dir / "missing" / "run.lock");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(base::is(lock.error(), base::Kind::NotExist)) << lock.error().text();
}

TEST_F(FileLockTest, WaitingLockIsTakenOnceFree) {
  auto lock = lockFile(dir / "run.lock");
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_NE(*lock, nullptr);
}

// The lock must also hold against another process: a child (this test executable again, with
// only the disabled child test selected) tries the lock that ZRK_LOCK_FILE names and writes
// what it got into ZRK_LOCK_REPORT.
TEST(FileLockChild, DISABLED_TryLock) {
  auto file = getEnv("ZRK_LOCK_FILE");
  auto report = getEnv("ZRK_LOCK_REPORT");
  ASSERT_TRUE(file && report);
  auto lock = tryLockFile(std::filesystem::path(std::u8string(file->begin(), file->end())));
  std::string out = !lock ? "error: " + lock.error().text() : *lock ? "taken" : "held elsewhere";
  testing::writeFile(std::filesystem::path(std::u8string(report->begin(), report->end())), out);
}

TEST_F(FileLockTest, LockHeldHereIsRefusedToAnotherProcess) {
  auto self = selfExecutablePath();
  ASSERT_TRUE(self);
  auto childSees = [&] {
    auto result = testing::runCommand(testing::shellQuote(utf8Of(*self)) +
                                      " --gtest_also_run_disabled_tests --gtest_filter=FileLockChild.*");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return testing::readFile(dir / "report.txt");
  };
  ASSERT_TRUE(setEnv("ZRK_LOCK_FILE", utf8Of(dir / "run.lock")));
  ASSERT_TRUE(setEnv("ZRK_LOCK_REPORT", utf8Of(dir / "report.txt")));
  {
    auto lock = tryLockFile(dir / "run.lock");
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ(childSees(), "held elsewhere");
  }
  EXPECT_EQ(childSees(), "taken");
  (void)unsetEnv("ZRK_LOCK_FILE");
  (void)unsetEnv("ZRK_LOCK_REPORT");
}

}  // namespace
}  // namespace zrk::platform
