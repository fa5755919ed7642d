/*
 * Runs New with real files under a temporary folder and, where console output matters, a string
 * stream in place of std::cout. The tests cover the choice of output, the file name, the handling
 * of a rotator that cannot be created, and the empty folder. Time stamps are cut off before
 * comparing, because New offers no way to set the clock or the line template.
 */
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/logger.h"
#include "support/temp_dir.h"

namespace zrk::logging {
namespace {

using zrk::testing::readFile;

// The lines of `text` without their time stamp ("YYYY-MM-DD hh:mm:ss.mmm ").
std::string withoutTimes(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  // The stamp has 23 characters plus a space, hence 24; a line no longer than that is kept whole.
  for (std::string line; std::getline(in, line);) out += (line.size() > 24 ? line.substr(24) : line) + "\n";
  return out;
}

class NewLoggerTest : public zrk::testing::TempDirTest {};

TEST_F(NewLoggerTest, OutputKinds) {
  struct Case {
    int kind;
    bool toStdout;
    bool toFile;
  };
  // 0 and 99 are not listed in OutputKind and must behave like 4.
  const std::vector<Case> cases = {{1, true, false}, {2, false, true}, {3, true, true},
                                   {4, false, false}, {0, false, false}, {99, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto folder = dir / fmt::format("kind{}", c.kind);
    // Declared before `handle`, so it is destroyed after the writer that refers to it.
    std::ostringstream out;
    auto handle = New(Level::Info, folder, "svc", "zrk", c.kind, &out);
    ASSERT_TRUE(handle) << handle.error().text();
    handle->entry->info("hallo");
    handle->entry->debug("unter dem Level");
    // ZrkFormatter's paddings default to 0, so "INFO" and "svc" stand in their brackets without
    // leading spaces.
    const std::string line = "[INFO] [svc] hallo\n";
    EXPECT_EQ(withoutTimes(out.str()), c.toStdout ? line : "");
    EXPECT_EQ(static_cast<bool>(handle->close), c.toFile);
    if (c.toFile) {
      ASSERT_TRUE(handle->close());
      EXPECT_EQ(withoutTimes(readFile(folder / "zrk.log")), line);
    } else {
      // Creating the rotator is what makes the folder, so its absence shows that no rotator was
      // set up.
      EXPECT_FALSE(std::filesystem::exists(folder));
    }
  }
}

TEST_F(NewLoggerTest, FileNameGetsOneLogExtension) {
  // "zrk_shell" keeps its full name since it does not end in "log"; "zrklog" shows that the three
  // letters go even without a dot.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zrk", "zrk.log"}, {"zrk.log", "zrk.log"}, {"zrk_shell", "zrk_shell.log"}, {"zrklog", "zrk.log"}};
  for (const auto& [given, file] : cases) {
    SCOPED_TRACE(given);
    // Three of the names give zrk.log, so a shared folder would let a file from an earlier case
    // satisfy the check.
    const auto folder = dir / given;
    auto handle = New(Level::Info, folder, "c", given, 2);
    ASSERT_TRUE(handle) << handle.error().text();
    ASSERT_TRUE(handle->close());
    EXPECT_TRUE(std::filesystem::exists(folder / file));
  }
}

TEST_F(NewLoggerTest, RotatorFailures) {
  // MkdirAll is the first file operation in Rotator::Create, so replacing it alone makes creation
  // fail before a log file is touched.
  global::IOHandler denied = global::DefaultIOHandler();
  denied.MkdirAll = [](const std::filesystem::path&, global::Perms) {
    return base::Result<void>(base::fail(base::Error("mkdir logs: permission denied", {base::Kind::PermissionDenied})));
  };
  global::IOHandler broken = global::DefaultIOHandler();
  broken.MkdirAll = [](const std::filesystem::path&, global::Perms) {
    return base::Result<void>(base::fail(base::Error("mkdir logs: no space", {base::Kind::Io})));
  };
  const std::string folder = (dir / "logs").string();
  struct Case {
    std::string name;
    int kind;
    const global::IOHandler* io;
    std::string error;  // empty: falls back to standard output
  };
  // The same denial is an error for kind 2 and a fallback for kind 3, while an Io failure is an
  // error even for kind 3.
  const std::vector<Case> cases = {
      {"FileDenied", 2, &denied,
       "could not create rotator: could not create directory '" + folder + "': mkdir logs: permission denied"},
      {"BothDeniedFallsBack", 3, &denied, ""},
      {"BothOtherFailure", 3, &broken,
       "could not create rotator: could not create directory '" + folder + "': mkdir logs: no space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    auto handle = New(Level::Info, dir / "logs", "svc", "zrk", c.kind, &out, c.io);
    if (!c.error.empty()) {
      ASSERT_FALSE(handle);
      EXPECT_EQ(handle.error().text(), c.error);
      // The error kind must survive the wrapping in Rotator::Create and New; New itself relies on
      // it to choose the fallback.
      EXPECT_TRUE(base::is(handle.error(), base::Kind::PermissionDenied) == (c.io == &denied));
      continue;
    }
    ASSERT_TRUE(handle) << handle.error().text();
    handle->entry->info("weiter");
    // The first line is logged by New itself, through the entry it returns, so it carries the same
    // context.
    EXPECT_EQ(withoutTimes(out.str()),
              "[WARNING] [svc] could not create rotator: could not create directory '" + folder +
                  "': mkdir logs: permission denied\n[INFO] [svc] weiter\n");
    EXPECT_FALSE(handle->close);
  }
}

TEST_F(NewLoggerTest, EmptyFolderMeansCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto handle = New(Level::Info, "", "c", "here", 2);
  // The current folder belongs to the whole process, so it is restored before an ASSERT can leave
  // the test. The file is already open by then, and closing it needs no path.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(handle) << handle.error().text();
  ASSERT_TRUE(handle->close());
  EXPECT_TRUE(std::filesystem::exists(dir / "here.log"));
}

}  // namespace
}  // namespace zrk::logging
