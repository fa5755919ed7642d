/*
 * Checks the Windows command-line quoting as plain string work, then the starting of programs with
 * real children. Most children are the helper program ZRK_PROCESS_PEER, whose first argument
 * selects what it does. kAwkwardArguments serves twice: for the round trip through joinCommandLine
 * and splitCommandLine, and for the way into a real child. The search-path test changes its user
 * and PATH, so its lookups run in a process of their own.
 */
#include "platform/process.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "global/utf8_path.h"
#include "support/temp_dir.h"

namespace zrk::platform::process {
namespace {

using Strings = std::vector<std::string>;

// Arguments that the Windows quoting must carry through unchanged.
const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "",
    "two words",
    "C:\\Program Files\\QUENZ Veltrana\\zrk.exe",
    "trailing backslash\\",
    "C:\\folder\\",
    "quote\"inside",
    "\"quoted\"",
    "backslashes before quote\\\\\"",
    "\\\\server\\share",
    "tab\there",
    "ümlaut – ß",
    "%PATH%",
    "a & b | c > d",
};

TEST(CommandLine, QuotingFollowsTheWindowsRules) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  for (const Case& c : std::vector<Case>{
           {"plain", "plain"},
           {"", "\"\""},
           {"two words", "\"two words\""},
           {"C:\\dir\\", "C:\\dir\\"},
           {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
           {"a\"b", "\"a\\\"b\""},
           {"a\\\"b", "\"a\\\\\\\"b\""},
           {"a\\b c", "\"a\\b c\""},
       }) {
    EXPECT_EQ(quoteArgument(c.argument), c.quoted) << c.argument;
  }
  EXPECT_EQ(joinCommandLine("C:\\Program Files\\x.exe", Strings{"-a", "b c"}), "\"C:\\Program Files\\x.exe\" -a \"b c\"");
}

TEST(CommandLine, SplittingUndoesJoining) {
  // A program path with a blank, so that the quoted form of the program name makes the round trip
  // too.
  const std::string line = joinCommandLine("C:\\Program Files\\zrk.exe", kAwkwardArguments);
  Strings expected{"C:\\Program Files\\zrk.exe"};
  expected.insert(expected.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  EXPECT_EQ(splitCommandLine(line), expected);

  struct Case {
    std::string line;
    Strings parts;
  };
  // Lines that joinCommandLine would not write itself. Three backslashes before a quote give 3 / 2
  // = 1 backslash and, being odd, a literal quote. An open quote runs to the end of the line, and
  // an empty line still yields one element, the empty program name.
  for (const Case& c : std::vector<Case>{
           {"\"C:\\Program Files\\zrk.exe\"", {"C:\\Program Files\\zrk.exe"}},
           {"C:\\zrk.exe  -uninstall\t-silent ", {"C:\\zrk.exe", "-uninstall", "-silent"}},
           {"p a\\\\\\\"b", {"p", "a\\\"b"}},
           {"p \"a\"\"b\"", {"p", "a\"b"}},
           {"p \"unterminated arg", {"p", "unterminated arg"}},
           {"C:\\a\\\"b", {"C:\\a\\b"}},  // no escapes in the program name
           {"", {""}},
       }) {
    EXPECT_EQ(splitCommandLine(c.line), c.parts) << c.line;
  }
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // The mode "args" makes the child print each further argument as its length in bytes, a colon
  // and the text. The length makes an empty argument visible as "0:" and shows bytes lost or
  // added: "ümlaut – ß" counts 14 in UTF-8.
  Strings args{"args"};
  args.insert(args.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  auto output = runAndCollect(ZRK_PROCESS_PEER, args, base::Context());
  ASSERT_TRUE(output.has_value()) << output.error().text();
  std::string expected;
  for (const auto& arg : kAwkwardArguments) expected += std::to_string(arg.size()) + ":" + arg + "\n";
  std::string text = output->text;
  // Text output on Windows ends lines with \r\n; none of the arguments holds a \r itself, so
  // dropping them hides no difference.
  std::erase(text, '\r');
  EXPECT_EQ(text, expected);
  EXPECT_EQ(output->exitCode, 0);
}

TEST(Process, CollectsBothStreamsAndTheExitCode) {
  // A non-zero exit code is no error of the call: the result has a value, and only exitCode
  // differs.
  for (int code : {0, 3, 42}) {
    auto output = runAndCollect(ZRK_PROCESS_PEER, Strings{"streams", std::to_string(code)}, base::Context());
    ASSERT_TRUE(output.has_value()) << output.error().text();
    // The joined text also checks the order, which two separate pipes would not preserve.
    EXPECT_EQ(output->text, "outerr");
    EXPECT_EQ(output->exitCode, code);
  }
}

TEST(Process, ChildrenGetTheExtraVariables) {
  Options options;
  options.environment = {{"ZRK_PROCESS_TEST", "wert mit ü"}};
  auto output = runAndCollect(ZRK_PROCESS_PEER, Strings{"env", "ZRK_PROCESS_TEST"}, base::Context(), options);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->text, "wert mit ü");
  // The same call without options shows that the variable went to that one child and did not stay
  // in this process's environment.
  auto without = runAndCollect(ZRK_PROCESS_PEER, Strings{"env", "ZRK_PROCESS_TEST"}, base::Context());
  EXPECT_EQ(without->text, "<unset>");
}

TEST(Process, AMissingProgramIsNotExist) {
  // A bare name without a separator, so it goes through the search path.
  auto output = runAndCollect("zrk-no-such-program-here", Strings{}, base::Context());
  ASSERT_FALSE(output.has_value());
  EXPECT_TRUE(base::is(output.error(), base::Kind::NotExist)) << output.error().text();
  EXPECT_FALSE(startDetached("zrk-no-such-program-here", Strings{}).has_value());
  EXPECT_FALSE(runAttached("zrk-no-such-program-here", Strings{}, base::Context()).has_value());
}

#ifndef _WIN32
// Folders on the search path that this user may not search (another user's, which `su`
// leaves in PATH) hold nothing: a missing program stays NotExist and a later folder is still
// searched; a file that is there but not executable is refused. The lookups run in a child
// process as a user who is not root (nobody when the tests run as root): root may search any
// folder.
TEST(Process, FoldersOnTheSearchPathThatCannotBeSearchedAreSkipped) {
  namespace fs = std::filesystem;
  zrk::testing::TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  // Without any permission the folder cannot be searched by an ordinary user, and a lookup in it
  // fails with EACCES rather than ENOENT.
  fs::permissions(locked, fs::perms::none);
  zrk::testing::writeFile(dir / "plain" / "zrk-not-executable", "echo never\n");
  // Readable but without an execute bit: the lookup finds the file, and starting it must give
  // PermissionDenied.
  fs::permissions(dir / "plain" / "zrk-not-executable", fs::perms::owner_read | fs::perms::owner_write |
                                                            fs::perms::group_read | fs::perms::others_read);
  // The locked folder stands before /usr/bin and /bin, so "sh" is found only if the search goes on
  // past it.
  const std::string searchPath = fmt::format("{}:{}:/usr/bin:/bin", (dir / "plain").string(), locked.string());
  // EXPECT_EXIT runs the block in a child process, because giving up root cannot be undone. The
  // group is changed before the user, since after setuid the right to change it is gone. _Exit
  // skips destructors and exit handlers, so the child does not clean up what the parent still
  // uses; a failed check prints its reason and exits with 1.
  EXPECT_EXIT(
      {
        const auto fail = [](const char* what) {
          std::fputs(what, stderr);
          std::_Exit(1);
        };
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) fail("cannot become nobody");
        ::setenv("PATH", searchPath.c_str(), 1);
        auto missing = runAndCollect("zrk-no-such-program-here", Strings{}, base::Context());
        if (missing || !base::is(missing.error(), base::Kind::NotExist)) fail("a missing program is not NotExist");
        if (startDetached("zrk-no-such-program-here", Strings{}) ||
            runAttached("zrk-no-such-program-here", Strings{}, base::Context())) {
          fail("a missing program was started");
        }
        auto later = runAndCollect("sh", Strings{"-c", "exit 7"}, base::Context());
        if (!later || later->exitCode != 7) fail("a program in a later folder did not run");
        auto refused = runAndCollect("zrk-not-executable", Strings{}, base::Context());
        if (refused || !base::is(refused.error(), base::Kind::PermissionDenied)) {
          fail("a file that is not executable is not PermissionDenied");
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Given back so that the folder can be opened and removed again.
  fs::permissions(locked, fs::perms::owner_all);
}
#endif

// The system's own interpreter, by a full path that no file elsewhere can take over.
TEST(Process, SystemProgramsAreStartedFromTheSystemFolder) {
  // Chosen at run time by the path separator, so both branches compile on either system.
  const bool windows = std::filesystem::path::preferred_separator == '\\';
  const std::string shell = systemProgram(windows ? "cmd" : "sh");
  EXPECT_TRUE(global::pathOfUtf8(shell).is_absolute()) << shell;
  EXPECT_TRUE(shell.ends_with(windows ? "\\cmd.exe" : "/bin/sh")) << shell;
  auto output = runAndCollect(shell, windows ? Strings{"/c", "echo system"} : Strings{"-c", "echo system"}, base::Context());
  ASSERT_TRUE(output.has_value()) << output.error().text();
  std::string text = output->text;
  std::erase(text, '\r');
  EXPECT_EQ(text, "system\n");
}

TEST(Process, CancellationEndsTheChild) {
  // A context that runs out by itself must give DeadlineExceeded, while the explicit cancel
  // further down must give Cancelled.
  base::Context ctx = base::Context().withTimeout(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  auto collected = runAndCollect(ZRK_PROCESS_PEER, Strings{"sleep"}, ctx);
  ASSERT_FALSE(collected.has_value());
  EXPECT_TRUE(base::is(collected.error(), base::Kind::DeadlineExceeded)) << collected.error().text();

  base::Context cancelled;
  // The thread holds its own copy of the context, so it does not depend on this function's locals;
  // the test relies on a cancel through the copy reaching the one given to runAttached.
  std::thread([cancelled] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled.cancel();
  }).detach();
  Options quick;
  // Shorter than the default of 5000 ms, so that a child that does not end when asked delays the
  // test only briefly.
  quick.attachedGrace = std::chrono::milliseconds(300);
  auto attached = runAttached(ZRK_PROCESS_PEER, Strings{"sleep"}, cancelled, quick);
  ASSERT_FALSE(attached.has_value());
  EXPECT_TRUE(base::is(attached.error(), base::Kind::Cancelled)) << attached.error().text();
  // The planned waits add up to about 700 ms (200, then 200 and up to 300 of grace); the wide
  // limit leaves room for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(Process, AttachedChildReturnsItsExitCode) {
  // runAttached collects no text, so the exit code is the whole result; 7 cannot be confused with
  // a default of 0.
  auto code = runAttached(ZRK_PROCESS_PEER, Strings{"streams", "7"}, base::Context());
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_EQ(*code, 7);
}

class DetachedProcess : public zrk::testing::TempDirTest {};

class AttachedProcess : public zrk::testing::TempDirTest {};

// The attached child shares the console's output but never its input: what this process
// could read stays unread by the child.
TEST_F(AttachedProcess, HasNoStandardInput) {
  const auto input = dir / "input.txt";
  const auto count = dir / "count.txt";
  std::ofstream(input) << "keys typed for the installer\n";
  // Puts real bytes on this process's standard input. With an empty one, a child that wrongly
  // inherited it would also read nothing and the test would prove nothing.
  ASSERT_NE(std::freopen(input.string().c_str(), "r", stdin), nullptr);
  // The child reports through a file, as its output goes straight to the console.
  auto code = runAttached(ZRK_PROCESS_PEER, Strings{"stdin", count.string()}, base::Context());
  ASSERT_TRUE(code.has_value()) << code.error().text();
  std::ifstream written(count);
  std::string bytes;
  // If the file is missing, `bytes` stays empty and the comparison with "0" fails.
  written >> bytes;
  EXPECT_EQ(bytes, "0");
}

TEST_F(DetachedProcess, RunsOnWithoutBeingWaitedFor) {
  // The child writes the marker only after the test has created the go file, which happens
  // after the call returned: a call that waited for its child would find the marker there.
  const auto go = dir / "go.txt";
  const auto marker = dir / "ran.txt";
  auto pid = startDetached(ZRK_PROCESS_PEER, Strings{"touch", go.string(), marker.string()});
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  EXPECT_GT(*pid, 0u);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::ofstream(go) << "go";
  // Looks every 25 ms, at most 1200 times, which is about 30 seconds, and stops as soon as the
  // marker appears.
  for (int i = 0; i < 1200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace zrk::platform::process
