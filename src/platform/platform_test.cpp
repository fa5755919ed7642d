// The platform interfaces, checked alike on the host and on Windows (under Wine): whatever
// layer is built must give the same answers.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/admin.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/self_path.h"
#include "platform/temp_dir.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::platform {
namespace {

std::string utf8OfPath(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path pathOfUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Removes a variable when the test ends, whatever it did with it.
class ScopedVariable {
 public:
  explicit ScopedVariable(std::string name) : name_(std::move(name)) {}
  ~ScopedVariable() { (void)unsetEnv(name_); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

struct EnvironmentCase {
  const char* label;
  std::string name;
  std::string value;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.label; }

class EnvironmentRoundTrip : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentRoundTrip, ValueComesBackUnchanged) {
  ScopedVariable variable(GetParam().name);
  ASSERT_TRUE(setEnv(variable.name(), GetParam().value));
  EXPECT_EQ(getEnv(variable.name()), GetParam().value);
  ASSERT_TRUE(unsetEnv(variable.name()));
  EXPECT_EQ(getEnv(variable.name()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvironmentRoundTrip,
    ::testing::Values(EnvironmentCase{"ascii", "ZRK_PT_ASCII", "C:\\Program Files\\ZRK"},
                      EnvironmentCase{"umlauts", "ZRK_PT_UMLAUT", "Grüße aus Köln, Straße"},
                      // Outside the basic plane: a surrogate pair in UTF-16.
                      EnvironmentCase{"astral", "ZRK_PT_ASTRAL", "Zahn \xF0\x9F\xA6\xB7 und \xE2\x82\xAC"},
                      EnvironmentCase{"equals signs", "ZRK_PT_EQUALS", "a=b;c==d"},
                      EnvironmentCase{"non-ascii name", "ZRK_PT_PRÜFUNG", "ja"},
                      EnvironmentCase{"long", "ZRK_PT_LONG", std::string(5000, 'x') + "ä"}),
    [](const auto& info) {
      std::string name = info.param.label;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

TEST(Environment, MissingVariableIsNothing) {
  EXPECT_EQ(getEnv("ZRK_PT_NEVER_SET_ANYWHERE"), std::nullopt);
  EXPECT_TRUE(unsetEnv("ZRK_PT_NEVER_SET_ANYWHERE"));
}

TEST(Environment, SetReplacesEarlierValue) {
  ScopedVariable variable("ZRK_PT_REPLACE");
  ASSERT_TRUE(setEnv(variable.name(), "eins"));
  ASSERT_TRUE(setEnv(variable.name(), "zwei"));
  EXPECT_EQ(getEnv(variable.name()), "zwei");
}

TEST(Environment, EntriesListEveryVariableAsNameAndValue) {
  ScopedVariable variable("ZRK_PT_ENTRIES");
  ASSERT_TRUE(setEnv(variable.name(), "Wert mit ü"));
  auto entries = environmentEntries();
  EXPECT_EQ(std::ranges::count(entries, "ZRK_PT_ENTRIES=Wert mit ü"), 1);
  ASSERT_TRUE(unsetEnv(variable.name()));
  entries = environmentEntries();
  EXPECT_EQ(std::ranges::count_if(entries, [](const std::string& e) { return e.starts_with("ZRK_PT_ENTRIES="); }), 0);
  for (const auto& entry : entries) EXPECT_FALSE(entry.starts_with("=")) << entry;
}

TEST(Environment, NamesTheSystemCannotHoldAreRefused) {
  for (const std::string name : {"", "A=B"}) {
    auto set = setEnv(name, "x");
    ASSERT_FALSE(set) << name;
    EXPECT_EQ(set.error().text(), "setenv " + name + ": Invalid argument");
    EXPECT_FALSE(unsetEnv(name)) << name;
  }
}

TEST(TempDirs, RootIsAnExistingFolder) {
  auto root = tempRoot();
  EXPECT_TRUE(std::filesystem::is_directory(root)) << utf8OfPath(root);
  EXPECT_NE(utf8OfPath(root.filename()), "") << "no trailing separator: " << utf8OfPath(root);
}

TEST(TempDirs, EachCallGivesANewEmptyFolderBelowTheRoot) {
  std::vector<std::filesystem::path> made;
  for (const std::string prefix : {"zrk-pt-", "zrk-pt-", "zrk-prüfung-ß-"}) {
    auto dir = makeTempDir(prefix);
    ASSERT_TRUE(dir) << dir.error().text();
    made.push_back(*dir);
    EXPECT_TRUE(std::filesystem::is_directory(*dir));
    EXPECT_TRUE(std::filesystem::is_empty(*dir));
    EXPECT_TRUE(std::filesystem::equivalent(dir->parent_path(), tempRoot()));
    std::string name = utf8OfPath(dir->filename());
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_GT(name.size(), prefix.size()) << "unique part missing: " << name;
  }
  EXPECT_NE(made[0], made[1]);
  for (const auto& dir : made) std::filesystem::remove_all(dir);
}

TEST(TempDirs, MissingRootFolderIsAnError) {
  // A prefix that names a folder below a missing one cannot be created.
  auto dir = makeTempDir("zrk-pt-missing/sub-");
  EXPECT_FALSE(dir);
}

// What each way of opening for writing does with a missing file and with one that holds data:
// the file's content afterwards, or the kind of error. The Windows layer creates a file that
// Create|Truncate may find as a new one first and truncates only an existing one.
TEST(OpenFile, CreateTruncateAndExclusiveKeepTheirMeaningForNewAndExistingFiles) {
  struct Case {
    const char* name;
    OpenFlags flags;
    bool exists;
    std::optional<std::string> content;  // none: the open fails
    base::Kind error = base::Kind::Io;
  };
  const OpenFlags write = OpenFlags::WriteOnly;
  const std::vector<Case> cases = {
      {"create and truncate a new file", write | OpenFlags::Create | OpenFlags::Truncate, false, "new"},
      {"create and truncate an existing file", write | OpenFlags::Create | OpenFlags::Truncate, true, "new"},
      {"create a new file", write | OpenFlags::Create, false, "new"},
      {"create over an existing file keeps its tail", write | OpenFlags::Create, true, "newer data"},
      {"create exclusively a new file", write | OpenFlags::Create | OpenFlags::Exclusive, false, "new"},
      {"create exclusively an existing file", write | OpenFlags::Create | OpenFlags::Exclusive, true, std::nullopt,
       base::Kind::Exist},
      {"truncate an existing file", write | OpenFlags::Truncate, true, "new"},
      {"truncate a missing file", write | OpenFlags::Truncate, false, std::nullopt, base::Kind::NotExist},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "file.txt";
    std::filesystem::remove(path);
    if (c.exists) testing::writeFile(path, "older data");
    auto file = openFile(path, c.flags, std::filesystem::perms(0644));
    if (!c.content) {
      ASSERT_FALSE(file);
      EXPECT_TRUE(file.error().has(c.error)) << file.error().text();
      if (c.exists) {
        EXPECT_EQ(testing::readFile(path), "older data");
      }
      EXPECT_EQ(std::filesystem::exists(path), c.exists);
      continue;
    }
    ASSERT_TRUE(file) << file.error().text();
    const std::string text = "new";
    ASSERT_TRUE((*file)->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    ASSERT_TRUE((*file)->close());
    EXPECT_EQ(testing::readFile(path), *c.content);
  }
}

TEST(Admin, AnswerIsStable) {
  // Whether the tests run as administrator is a fact of the machine; the answer must not
  // change between calls (the raw-device check on Windows opens and closes a handle).
  bool first = amIAdmin();
  EXPECT_EQ(amIAdmin(), first);
}

TEST(SelfPath, IsThisTestExecutable) {
  auto self = selfExecutablePath();
  ASSERT_TRUE(self) << self.error().text();
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));
  EXPECT_EQ(utf8OfPath(self->stem()), "zrk_platform_tests");
}

TEST(CurrentFolder, IsSetAndReadBackAlsoWithLettersBeyondAscii) {
  testing::TempDir dir;
  const auto folder = dir.path() / pathOfUtf8("Ärzte & Co");
  std::filesystem::create_directories(folder);
  auto before = currentFolder();
  ASSERT_TRUE(before) << before.error().text();
  ASSERT_TRUE(setCurrentFolder(folder));
  auto now = currentFolder();
  // Restored first: the other tests of this process run in the folder they started in.
  ASSERT_TRUE(setCurrentFolder(*before));
  ASSERT_TRUE(now) << now.error().text();
  EXPECT_TRUE(std::filesystem::equivalent(*now, folder)) << utf8OfPath(*now);
  auto missing = setCurrentFolder(dir.path() / "fehlt");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("fehlt"), std::string::npos) << missing.error().text();
  EXPECT_TRUE(std::filesystem::equivalent(*currentFolder(), *before));
}

// The console functions read the process's own standard input, so they run in a child: this
// test executable again, with only the disabled ConsoleChild test selected and its input
// redirected from a file. The child reports what it saw into the file that ZRK_PT_REPORT
// names; the variable also shows that the child inherits the environment set here.
constexpr const char* kReportVariable = "ZRK_PT_REPORT";

TEST(ConsoleChild, DISABLED_ReportInput) {
  auto report = getEnv(kReportVariable);
  ASSERT_TRUE(report);
  std::string out = std::string("stdin terminal: ") + (isTerminal(StdStream::In) ? "yes" : "no") + "\n" +
                    "stdout terminal: " + (isTerminal(StdStream::Out) ? "yes" : "no") + "\n" +
                    "marker: " + getEnv("ZRK_PT_MARKER").value_or("<unset>") + "\n";
  base::Context ctx;
  for (int i = 0; i < 10; ++i) {
    auto line = readLine(ctx);
    if (!line) {
      out += "end: " + line.error().text() + "\n";
      break;
    }
    out += "[" + *line + "]\n";
  }
  out += std::string("key at end of input: ") + (readKey(ctx) ? "ok" : "error") + "\n";
  testing::writeFile(pathOfUtf8(*report), out);
}

class Console : public testing::TempDirTest {
 protected:
  // Runs the child with `input` as its standard input; returns its report.
  std::string runChild(const std::string& input) {
    auto self = selfExecutablePath();
    EXPECT_TRUE(self);
    auto inputFile = dir / "input.txt";
    auto reportFile = dir / "report.txt";
    testing::writeFile(inputFile, input);
    EXPECT_TRUE(setEnv(kReportVariable, utf8OfPath(reportFile)));
    EXPECT_TRUE(setEnv("ZRK_PT_MARKER", "Prüfung €"));
    auto result = testing::runCommand(testing::shellQuote(utf8OfPath(*self)) +
                                      " --gtest_also_run_disabled_tests --gtest_filter=ConsoleChild.* < " +
                                      testing::shellQuote(utf8OfPath(inputFile)));
    (void)unsetEnv(kReportVariable);
    (void)unsetEnv("ZRK_PT_MARKER");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return testing::readFile(reportFile);
  }
};

TEST_F(Console, RedirectedInputIsReadLineByLine) {
  EXPECT_EQ(runChild("eins\r\nzwei\n\nGrüße äöü\ndrei"),
            "stdin terminal: no\n"
            "stdout terminal: no\n"
            "marker: Prüfung €\n"
            "[eins]\n"
            "[zwei]\n"
            "[]\n"
            "[Grüße äöü]\n"
            "[drei]\n"
            "end: EOF\n"
            "key at end of input: ok\n");
}

TEST_F(Console, EmptyInputEndsAtOnce) {
  EXPECT_EQ(runChild(""),
            "stdin terminal: no\n"
            "stdout terminal: no\n"
            "marker: Prüfung €\n"
            "end: EOF\n"
            "key at end of input: ok\n");
}

TEST(ConsoleRead, CancelledContextEndsReadAtOnce) {
  base::Context ctx;
  ctx.cancel();
  auto line = readLine(ctx);
  ASSERT_FALSE(line);
  EXPECT_TRUE(base::is(line.error(), base::Kind::Cancelled)) << line.error().text();
}

// The standard library's reader-writer lock as the Windows build configures it: a fresh lock
// used by several threads at once must still keep readers away from a half-done write.
TEST(SharedMutex, FreshLockUsedByManyThreadsAtOnceKeepsReadersConsistent) {
  const std::string shortValue = "a";
  const std::string longValue(100, 'b');
  int inconsistentReads = 0;
  for (int round = 0; round < 200; ++round) {
    auto lock = std::make_unique<std::shared_mutex>();
    std::string value = shortValue;
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
      readers.emplace_back([&] {
        ++started;
        while (started < 5) std::this_thread::yield();
        while (!stop) {
          std::string seen;
          {
            std::shared_lock read(*lock);
            seen = value;
          }
          if (seen != shortValue && seen != longValue) ++bad;
        }
      });
    }
    ++started;
    while (started < 5) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
      std::unique_lock write(*lock);
      value = i % 2 ? shortValue : longValue;
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    inconsistentReads += bad;
  }
  EXPECT_EQ(inconsistentReads, 0);
}

}  // namespace
}  // namespace zrk::platform
