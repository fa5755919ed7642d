/*
 * Exercises the default record against real files in a temporary folder, and the stream operations
 * against small in-memory readers and writers. Most tests follow one pattern: prepare files with
 * the support helpers, call through the record, then check the result with those helpers and not
 * with the operation under test. Errors are judged by their kind, since callers rely on it. Checks
 * of exact permission bits run on the host alone. Wildcard matching is tested in two steps, first
 * on single names, then on a folder tree.
 */
#include "global/io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "global/glob.h"
#include "support/temp_dir.h"

namespace zrk::global {
namespace {

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

// POSIX permission bits exist on the host only; Windows keeps just the read-only flag.
constexpr bool kPosixModes = fs::path::preferred_separator == '/';

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A reader over a fixed text handing out at most `chunk` bytes per read.
class TextReader : public base::Reader {
 public:
  // The small default chunk forces short reads, so an operation that took one read for the whole
  // stream would fail its test.
  explicit TextReader(std::string data, std::size_t chunk = 3) : data_(std::move(data)), chunk_(chunk) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // Once the text is used up `n` is 0, which the reading loops take as the end of the stream.
    std::size_t n = std::min({buf.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

class TextWriter : public base::Writer {
 public:
  base::Result<void> write(std::span<const std::uint8_t> data) override {
    out.append(data.begin(), data.end());
    return {};
  }
  std::string out;
};

class IOHandlerTest : public zrk::testing::TempDirTest {
 protected:
  IOHandler io = DefaultIOHandler();
};

TEST_F(IOHandlerTest, DefaultRecordBindsEveryOperationButTheSignatureOnes) {
  EXPECT_TRUE(io.Chmod && io.Copy && io.CopyAll && io.CopyDir && io.CopyFile && io.Create && io.Glob &&
              io.MkdirAll && io.Open && io.OpenFile && io.ReadAll && io.ReadDir && io.ReadFile && io.Remove &&
              io.RemoveAll && io.Rename && io.Stat && io.WriteFile && io.MkdirTemp && io.CopyN);
  // These two stay unbound until the signature verifier supplies them.
  EXPECT_FALSE(io.MinisignVerify);
  EXPECT_FALSE(io.OpenVerified);
}

TEST_F(IOHandlerTest, CopyFileReplacesLongerTargetAndCreatesMissingFolders) {
  writeFile(dir / "src.txt", "kurz");
  // The old content is longer than the new, so a target that was not truncated would keep a tail
  // of it.
  writeFile(dir / "dst.txt", "ein viel längerer alter Inhalt");
  ASSERT_TRUE(io.CopyFile(dir / "src.txt", dir / "dst.txt"));
  EXPECT_EQ("kurz", readFile(dir / "dst.txt"));

  ASSERT_TRUE(io.CopyFile(dir / "src.txt", dir / "neu" / "tief" / "dst.txt"));
  EXPECT_EQ("kurz", readFile(dir / "neu" / "tief" / "dst.txt"));
}

TEST_F(IOHandlerTest, CopyFileOntoItselfFailsAndKeepsTheFile) {
  writeFile(dir / "a.txt", "inhalt");
  // The extra "." gives the same file a different spelling, so a mere comparison of the paths
  // would miss it.
  auto copied = io.CopyFile(dir / "a.txt", dir / "." / "a.txt");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(base::is(copied.error(), base::Kind::InvalidInput));
  EXPECT_EQ("inhalt", readFile(dir / "a.txt"));
}

TEST_F(IOHandlerTest, CopyErrorsCarryThePlatformKind) {
  auto missing = io.CopyFile(dir / "fehlt", dir / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
  // The source is opened first, so the failed copy must not leave an empty target.
  EXPECT_FALSE(fs::exists(dir / "x"));

  auto all = io.CopyAll(dir / "fehlt", dir / "y");
  ASSERT_FALSE(all);
  EXPECT_TRUE(base::is(all.error(), base::Kind::NotExist));
}

TEST_F(IOHandlerTest, CopyAllCopiesTreesAndSingleFiles) {
  writeFile(dir / "src" / "a.txt", "A");
  writeFile(dir / "src" / "sub" / "b.txt", "B");
  // The explicit length 3 is needed because the text starts with a zero byte, at which a plain C
  // string would end.
  writeFile(dir / "src" / "sub" / "deeper" / "c.bin", std::string("\0\1\2", 3));
  // No file lies in this folder, so it reaches the target only if folders are copied for their own
  // sake.
  fs::create_directories(dir / "src" / "empty");
  ASSERT_TRUE(io.CopyAll(dir / "src", dir / "dst"));
  EXPECT_EQ("A", readFile(dir / "dst" / "a.txt"));
  EXPECT_EQ("B", readFile(dir / "dst" / "sub" / "b.txt"));
  EXPECT_EQ(std::string("\0\1\2", 3), readFile(dir / "dst" / "sub" / "deeper" / "c.bin"));
  EXPECT_TRUE(fs::is_directory(dir / "dst" / "empty"));

  ASSERT_TRUE(io.CopyAll(dir / "src" / "a.txt", dir / "single.txt"));
  EXPECT_EQ("A", readFile(dir / "single.txt"));

  // Into an existing tree: files are replaced, others kept.
  writeFile(dir / "dst" / "a.txt", "alt und lang");
  writeFile(dir / "dst" / "extra.txt", "bleibt");
  ASSERT_TRUE(io.CopyDir(dir / "src", dir / "dst"));
  EXPECT_EQ("A", readFile(dir / "dst" / "a.txt"));
  EXPECT_EQ("bleibt", readFile(dir / "dst" / "extra.txt"));
}

TEST_F(IOHandlerTest, CreateTruncatesAndOpensForReadingAndWriting) {
  writeFile(dir / "f", "alter inhalt");
  auto file = io.Create(dir / "f");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->write(bytesOf("neu")));
  // The write leaves the position at the end; without going back ReadAll would return nothing.
  ASSERT_TRUE((*file)->seek(0, platform::SeekFrom::Start));
  auto back = io.ReadAll(**file);
  ASSERT_TRUE(back);
  EXPECT_EQ("neu", text(*back));
  ASSERT_TRUE((*file)->close());
  EXPECT_TRUE((*file)->close());  // a second close does nothing
  EXPECT_EQ("neu", readFile(dir / "f"));
}

TEST_F(IOHandlerTest, OpenFileHonoursItsFlags) {
  writeFile(dir / "f", "abc");
  // Exclusive together with Create must refuse a file that exists instead of opening it.
  auto exclusive = io.OpenFile(dir / "f", OpenFlags::WriteOnly | OpenFlags::Create | OpenFlags::Exclusive, Perms(0644));
  ASSERT_FALSE(exclusive);
  EXPECT_TRUE(base::is(exclusive.error(), base::Kind::Exist));

  // Neither Create nor Truncate is given, so "abc" has to survive and "def" has to land behind it.
  auto append = io.OpenFile(dir / "f", OpenFlags::WriteOnly | OpenFlags::Append, Perms::none);
  ASSERT_TRUE(append);
  ASSERT_TRUE((*append)->write(bytesOf("def")));
  ASSERT_TRUE((*append)->close());
  EXPECT_EQ("abcdef", readFile(dir / "f"));

  auto readOnly = io.Open(dir / "f");
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE((*readOnly)->write(bytesOf("x")));

  // Without Create a missing file is an error, even when opened for writing.
  auto missing = io.OpenFile(dir / "fehlt", OpenFlags::ReadWrite, Perms::none);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));

  auto created = io.OpenFile(dir / "neu", OpenFlags::ReadWrite | OpenFlags::Create | OpenFlags::Truncate, Perms(0600));
  ASSERT_TRUE(created);
  auto info = io.Stat(dir / "neu");
  ASSERT_TRUE(info);
  if (kPosixModes) {
    // The mask leaves out the bits above the nine for owner, group and others.
    EXPECT_EQ(Perms(0600), info->mode & Perms(0777));
  }
}

TEST_F(IOHandlerTest, WriteReadStatAndChmod) {
  // Longer than one 32768-byte chunk, so ReadFile has to grow its buffer. If each read fills the
  // free space, it goes from 32768 to 65536, then to 131072, and once more before the end is seen.
  const std::string content(100000, 'x');
  ASSERT_TRUE(io.WriteFile(dir / "w.txt", bytesOf(content), Perms(0640)));
  auto back = io.ReadFile(dir / "w.txt");
  ASSERT_TRUE(back);
  EXPECT_EQ(content, text(*back));

  auto info = io.Stat(dir / "w.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ("w.txt", info->name);
  EXPECT_EQ(content.size(), info->size);
  EXPECT_FALSE(info->isDir);
  if (kPosixModes) {
    EXPECT_EQ(Perms(0640), info->mode & Perms(0777));
  }
  // Bounds just the age, so a file time slightly ahead of the clock passes too. The hour leaves
  // room for coarse time stamps while still catching a badly converted clock.
  EXPECT_LE(std::chrono::system_clock::now() - info->modTime, std::chrono::hours(1));

  ASSERT_TRUE(io.Chmod(dir / "w.txt", Perms(0400)));
  // Looks at the owner's write bit alone, which the read-only flag on Windows can express as well;
  // the exact mode is compared further down on the host.
  EXPECT_EQ(Perms::none, io.Stat(dir / "w.txt")->mode & Perms::owner_write);
  ASSERT_TRUE(io.Chmod(dir / "w.txt", Perms(0600)));
  if (kPosixModes) {
    EXPECT_EQ(Perms(0600), io.Stat(dir / "w.txt")->mode & Perms(0777));
  }

  // Appending "" adds a trailing separator. Stat has to drop it, or the reported name would be
  // empty.
  auto folder = io.Stat(dir.path() / "");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDir);
  EXPECT_EQ(dir.path().filename().string(), folder->name);

  auto missing = io.Stat(dir / "fehlt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
  EXPECT_FALSE(io.Chmod(dir / "fehlt", Perms(0600)));
  EXPECT_FALSE(io.ReadFile(dir / "fehlt"));
  // Unlike CopyFile, WriteFile does not create missing parent folders.
  EXPECT_FALSE(io.WriteFile(dir / "kein" / "ordner.txt", bytesOf("x"), Perms(0644)));
}

TEST_F(IOHandlerTest, MkdirAllCreatesParentsAndAcceptsExistingFolders) {
  ASSERT_TRUE(io.MkdirAll(dir / "a" / "b" / "c", Perms(0755)));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(io.MkdirAll(dir / "a" / "b", Perms(0755)));
  writeFile(dir / "datei", "x");
  // A file in the way is not an existing folder, neither at the path itself nor, in the next
  // check, as a parent of it.
  EXPECT_FALSE(io.MkdirAll(dir / "datei", Perms(0755)));
  EXPECT_FALSE(io.MkdirAll(dir / "datei" / "unter", Perms(0755)));
}

TEST_F(IOHandlerTest, ReadDirListsSortedByName) {
  writeFile(dir / "b.txt", "");
  writeFile(dir / "C.txt", "");
  writeFile(dir / "a.txt", "");
  fs::create_directories(dir / "c");
  auto entries = io.ReadDir(dir.path());
  ASSERT_TRUE(entries);
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& entry : *entries) got.emplace_back(entry.name, entry.isDir);
  // "C.txt" comes before "a.txt" because the order goes by byte value: "C" is 67, "a" is 97.
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"C.txt", false}, {"a.txt", false}, {"b.txt", false}, {"c", true}}),
            got);
  auto missing = io.ReadDir(dir / "fehlt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
}

TEST_F(IOHandlerTest, RemoveAndRemoveAll) {
  writeFile(dir / "t" / "x" / "f", "1");
  // Remove deletes a folder only when it is empty; the tree below has to go from the inside out.
  auto notEmpty = io.Remove(dir / "t");
  EXPECT_FALSE(notEmpty);
  auto missing = io.Remove(dir / "fehlt");
  ASSERT_FALSE(missing);
  // Here a missing path is an error, whereas RemoveAll accepts one at the end of this test.
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
  ASSERT_TRUE(io.Remove(dir / "t" / "x" / "f"));
  ASSERT_TRUE(io.Remove(dir / "t" / "x"));
  writeFile(dir / "t" / "y" / "g", "2");
  ASSERT_TRUE(io.RemoveAll(dir / "t"));
  EXPECT_FALSE(fs::exists(dir / "t"));
  EXPECT_TRUE(io.RemoveAll(dir / "t"));  // missing is success
}

TEST_F(IOHandlerTest, RenameReplacesAnExistingTarget) {
  writeFile(dir / "alt", "neuer inhalt");
  writeFile(dir / "ziel", "wird ersetzt");
  ASSERT_TRUE(io.Rename(dir / "alt", dir / "ziel"));
  EXPECT_EQ("neuer inhalt", readFile(dir / "ziel"));
  // The old name must be gone, which tells a move from a copy.
  EXPECT_FALSE(fs::exists(dir / "alt"));
  auto missing = io.Rename(dir / "alt", dir / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
}

TEST_F(IOHandlerTest, MkdirTempMakesUniqueFoldersFromThePattern) {
  auto first = io.MkdirTemp(dir.path(), "zrk-*");
  auto second = io.MkdirTemp(dir.path(), "zrk-*");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  for (const auto& made : {*first, *second}) {
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(dir.path(), made.parent_path());
    std::string name = made.filename().string();
    ASSERT_TRUE(name.starts_with("zrk-")) << name;
    // The first four characters are "zrk-"; the rest must be the decimal random number.
    EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) << name;
    // all_of is true for an empty range, so this makes sure that there are digits at all.
    EXPECT_GT(name.size(), 4u);
  }
  // Only the last star is replaced (Windows forbids a star in a name).
  if (kPosixModes) {
    auto suffixed = io.MkdirTemp(dir.path(), "a*b*.tmp");
    ASSERT_TRUE(suffixed);
    // The first star stays in the name: the prefix is "a*b", then the number, then ".tmp".
    EXPECT_TRUE(suffixed->filename().string().starts_with("a*b"));
    EXPECT_TRUE(suffixed->filename().string().ends_with(".tmp"));
  }
  auto plain = io.MkdirTemp(dir.path(), "ohne");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->filename().string().starts_with("ohne"));

  // An empty parent selects the system's temp folder. It lies outside the test's own folder, so
  // the test deletes the result itself.
  auto systemTemp = io.MkdirTemp({}, "zrk-*");
  ASSERT_TRUE(systemTemp);
  EXPECT_TRUE(fs::is_directory(*systemTemp));
  fs::remove_all(*systemTemp);

  EXPECT_FALSE(io.MkdirTemp(dir.path(), "a/b*"));
  auto missingParent = io.MkdirTemp(dir / "fehlt", "zrk-*");
  ASSERT_FALSE(missingParent);
  // NotExist is not the kind that leads to another attempt, so the error arrives unchanged after
  // the first one.
  EXPECT_TRUE(base::is(missingParent.error(), base::Kind::NotExist));
}

TEST(CopyOperations, CopyCopyNAndReadAll) {
  IOHandler io = DefaultIOHandler();
  struct Case {
    std::string data;
    std::uint64_t count;
    bool wantEOF;
    std::string copied;
  };
  // With 3 bytes per read, "abcdefgh" and a count of 5 takes a read of 3 and one cut to 2. "abc"
  // with 5 delivers its 3 bytes and then meets the end, so text is written although the call
  // fails. A count of 0 succeeds without a read.
  const Case cases[] = {
      {"abcdefgh", 8, false, "abcdefgh"}, {"abcdefgh", 5, false, "abcde"}, {"abcdefgh", 0, false, ""},
      {"abc", 5, true, "abc"},            {"", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + "/" + std::to_string(c.count));
    TextReader reader(c.data);
    TextWriter writer;
    auto n = io.CopyN(writer, reader, c.count);
    EXPECT_EQ(c.copied, writer.out);
    if (c.wantEOF) {
      ASSERT_FALSE(n);
      EXPECT_TRUE(isEOF(n.error()));
      EXPECT_EQ("EOF", n.error().text());
    } else {
      ASSERT_TRUE(n);
      EXPECT_EQ(c.count, *n);
    }
  }
  // Carries the same kind as the end-of-stream error, so the kind alone must not decide.
  EXPECT_FALSE(isEOF(base::Error("read x: Input/output error", {base::Kind::Io})));

  // 70000 bytes at 1000 per read need 70 reads, and the returned count has to be their sum, not
  // the size of the last one.
  TextReader whole(std::string(70000, 'z'), 1000);
  TextWriter out;
  auto copied = io.Copy(out, whole);
  ASSERT_TRUE(copied);
  EXPECT_EQ(70000u, *copied);
  EXPECT_EQ(std::string(70000, 'z'), out.out);

  TextReader all("alles bis zum Ende", 4);
  auto bytes = io.ReadAll(all);
  ASSERT_TRUE(bytes);
  EXPECT_EQ("alles bis zum Ende", text(*bytes));
}

TEST(MatchName, WildcardsAndClasses) {
  struct Case {
    std::string pattern, name;
    bool match;
  };
  // The rows pair a match with a near miss where they can. "*a" on "aaaa" needs the star to take
  // more characters after a first match that came too early, and "[a-]" ends in a "-" that stands
  // for itself.
  const Case cases[] = {
      {"*", "", true},
      {"*", "abc", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"?", "ä", true},  // one character, not one byte
      {"??", "ä", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "b", true},
      {"[^a-c]", "b", false},
      {"[!a-c]", "d", true},
      {"[ä-ü]", "ö", true},
      {"[a-]", "-", true},
      {"log_[0-9][0-9].txt", "log_42.txt", true},
      {"log_[0-9][0-9].txt", "log_4x.txt", false},
      {"\\*", "*", true},  // escaped on the host
      {"\\*", "a", false},
      {"*a", "aaaa", true},
      {".*", ".hidden", true},
      {"Datei", "datei", false},
  };
  for (const Case& c : cases) {
    // On Windows the backslash separates folders and escapes nothing, so rows that use it as an
    // escape do not apply.
    if (fs::path::preferred_separator == '\\' && c.pattern.find('\\') != std::string::npos) continue;
    auto got = MatchName(c.pattern, c.name);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(c.match, *got) << c.pattern << " ~ " << c.name;
  }
  // In turn: a class without end, an empty class, an unclosed class with a member, a reversed
  // range, an unclosed class behind a literal, and a backslash with nothing to escape.
  for (std::string bad : {"[", "[]", "[a", "[z-a]", "x[", "a\\"}) {
    if (fs::path::preferred_separator == '\\' && bad.find('\\') != std::string::npos) continue;
    auto got = MatchName(bad, "a");
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ("syntax error in pattern", got.error().text());
    EXPECT_TRUE(base::is(got.error(), base::Kind::InvalidInput));
  }
}

TEST_F(IOHandlerTest, GlobExpandsEveryElementSorted) {
  for (const char* name : {"b.txt", "a.txt", "c.log", "sub1/x.txt", "sub1/y.log", "sub2/z.txt", "other/w.txt"}) {
    writeFile(dir / name, "");
  }
  // The forward slash fits the generic_string() below, which writes "/" on each system. The length
  // of this prefix is what gets cut off the results.
  const std::string base = dir.path().string() + "/";
  struct Case {
    std::string pattern;
    std::vector<std::string> expected;  // relative to the folder
  };
  const Case cases[] = {
      {"*.txt", {"a.txt", "b.txt"}},
      {"?.log", {"c.log"}},
      {"[ab].txt", {"a.txt", "b.txt"}},
      {"sub*/*.txt", {"sub1/x.txt", "sub2/z.txt"}},
      {"*/w.txt", {"other/w.txt"}},
      {"sub?", {"sub1", "sub2"}},
      {"*.none", {}},
      {"fehlt/*.txt", {}},
      {"a.txt", {"a.txt"}},  // no wildcard: the path itself when it exists
      {"fehlt.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto got = io.Glob(base + c.pattern);
    ASSERT_TRUE(got);
    std::vector<std::string> relative;
    for (const auto& path : *got) relative.push_back(path.generic_string().substr(base.size()));
    EXPECT_EQ(c.expected, relative);
  }
  // The folder does not exist, so nothing would be read there, yet the malformed element must
  // still be reported and not hidden behind an empty list.
  auto bad = io.Glob(base + "fehlt/[");
  ASSERT_FALSE(bad);
  EXPECT_EQ("syntax error in pattern", bad.error().text());
  // A class cannot reach across a separator: the first element is just "[", which is unclosed.
  EXPECT_FALSE(io.Glob(base + "[/*.txt"));
}

}  // namespace
}  // namespace zrk::global
