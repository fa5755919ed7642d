#include "archive/tar.h"

#include <map>

#include <gtest/gtest.h>

#include "archive/test_streams.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::archive {
namespace {

using testing::header;
using testing::StringReader;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
namespace fs = std::filesystem;

struct Seen {
  EntryType type;
  std::string content;  // data of files, target of links
  std::uint32_t mode;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{type " << static_cast<int>(s.type) << ", " << s.content.size() << " bytes, mode " << std::oct
             << s.mode << std::dec << "}";
}

// Every entry of the archive by name; names lose a leading "./" and a trailing "/".
base::Result<std::map<std::string, Seen>> listArchive(std::string archive, std::size_t chunk = SIZE_MAX,
                                                      std::size_t readSize = 1 << 20) {
  StringReader source(std::move(archive), chunk);
  TarReader tar(source);
  std::map<std::string, Seen> seen;
  while (true) {
    auto entry = tar.next();
    if (!entry) return base::fail(entry.error());
    if (!*entry) return seen;
    std::string name = (*entry)->name;
    if (name.starts_with("./")) name = name.substr(2);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) continue;
    Seen s{(*entry)->type, (*entry)->linkName, (*entry)->mode};
    if ((*entry)->type == EntryType::File) {
      auto data = testing::readAll(tar.entryData(), readSize);
      if (!data) return base::fail(data.error());
      s.content = *data;
      if (s.content.size() != (*entry)->size) return base::fail(base::Error("size mismatch"));
    }
    seen[name] = s;
  }
}

class TarTest : public zrk::testing::TempDirTest {
 protected:
  // A tree of files and links below dir/"src"; returns what a reader must report.
  std::map<std::string, Seen> makeTree(bool withLongLeafNames) {
    std::map<std::string, Seen> expected;
    auto src = dir / "src";
    auto addDir = [&](const std::string& name) {
      fs::create_directories(src / name);
      fs::permissions(src / name, fs::perms(0755));
      expected[name] = {EntryType::Directory, "", 0755};
    };
    auto addFile = [&](const std::string& name, const std::string& content, std::uint32_t mode) {
      zrk::testing::writeFile(src / name, content);
      fs::permissions(src / name, fs::perms(mode));
      expected[name] = {EntryType::File, content, mode};
    };
    addDir("DRX");
    addFile("DRX/QuenzRZ.ZRK.DRX.Service.exe", testing::sampleData(1'234'567, 5), 0755);
    addFile("DRX/empty.txt", "", 0644);
    addFile("DRX/block.bin", testing::sampleData(512, 6), 0644);
    addFile("DRX/block1.bin", testing::sampleData(513, 7), 0600);
    // A deep path longer than 100 bytes whose parts are short: ustar stores it with the prefix.
    std::string deep = "GUI";
    addDir(deep);
    for (int i = 0; i < 12; ++i) {
      deep += "/folder" + std::to_string(i);
      addDir(deep);
    }
    addFile(deep + "/app.css", "body { color: red }\n", 0644);
    if (withLongLeafNames) {
      std::string leaf(150, 'n');
      addFile("DRX/" + leaf + ".dll", "long name", 0644);
      addDir("DRX/" + std::string(120, 'd'));
    }
    fs::create_symlink("QuenzRZ.ZRK.DRX.Service.exe", src / "DRX/link.exe");
    expected["DRX/link.exe"] = {EntryType::Symlink, "QuenzRZ.ZRK.DRX.Service.exe", 0777};
    fs::create_hard_link(src / "DRX/empty.txt", src / "DRX/hard.txt");
    return expected;
  }

  std::string tarWith(const std::string& options) {
    auto out = dir / "out.tar";
    auto result = runCommand("tar " + options + " -cf " + shellQuote(out.string()) + " -C " +
                             shellQuote((dir / "src").string()) + " . 2>&1");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return testing::slurp(out);
  }
};

TEST_F(TarTest, ReadsArchivesOfGnuTarInEveryFormat) {
  ZRK_NEEDS_TOOL("tar");
  struct Case {
    std::string format;
    bool longLeafNames;
  };
  const Case cases[] = {{"ustar", false}, {"pax", true}, {"gnu", true}, {"posix", true}, {"oldgnu", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    fs::remove_all(dir / "src");
    auto expected = makeTree(c.longLeafNames);
    std::string archive = tarWith("--format=" + c.format);
    for (auto [chunk, readSize] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 1 << 20}, {511, 1000}}) {
      auto seen = listArchive(archive, chunk, readSize);
      ASSERT_TRUE(seen) << seen.error().text();
      // The hard link's target depends on which name tar met first; its type must be right.
      ASSERT_TRUE(seen->contains("DRX/hard.txt") || seen->contains("DRX/empty.txt"));
      auto hard = seen->contains("DRX/hard.txt") && (*seen)["DRX/hard.txt"].type == EntryType::HardLink
                      ? "DRX/hard.txt"
                      : "DRX/empty.txt";
      EXPECT_EQ((*seen)[hard].type, EntryType::HardLink);
      seen->erase(hard);
      auto want = expected;
      want.erase(hard);
      if (hard == std::string("DRX/empty.txt")) want["DRX/hard.txt"] = expected["DRX/empty.txt"];
      EXPECT_EQ(*seen, want);
    }
  }
}


std::string padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

const std::string kEnd(1024, '\0');

TEST_F(TarTest, ReadsBase256SizesAndPaxOverrides) {
  std::string pax = "29 path=a/very/long/pax/name\n" "19 linkpath=target\n";
  std::string archive = header("big.bin", '0', 5, {.base256 = true}) + padded("hello") +
                        header("PaxHeaders/x", 'x', pax.size()) + padded(pax) + header("short", '2', 0) +
                        header("././@LongLink", 'L', 9) + padded(std::string("gnu/long\0", 9)) +
                        header("trunc", '0', 3) + padded("abc") + kEnd;
  auto seen = listArchive(archive);
  ASSERT_TRUE(seen) << seen.error().text();
  std::map<std::string, Seen> want = {
      {"big.bin", {EntryType::File, "hello", 0644}},
      {"a/very/long/pax/name", {EntryType::Symlink, "target", 0644}},
      {"gnu/long", {EntryType::File, "abc", 0644}},
  };
  EXPECT_EQ(*seen, want);
}

TEST_F(TarTest, DamagedAndTruncatedArchivesAreErrors) {
  ZRK_NEEDS_TOOL("tar");
  makeTree(false);
  const std::string good = tarWith("--format=gnu");
  std::string badSum = good;
  badSum[3] ^= 1;
  std::string badSecond = good;
  // Find the second header (after the first entry "./") and damage its size field.
  badSecond[512 + 130] = 'x';
  std::string badSecondSum = badSecond;
  // Keep the checksum right so that the size field itself is judged.
  {
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(badSecond[512 + i]);
    badSecondSum.replace(512 + 148, 7, fmt::format("{:06o}", sum) + std::string(1, '\0'));
  }
  std::string twoEntries = header("a", '0', 3) + padded("abc");
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"bad checksum", badSum, "tar: invalid header checksum"},
      {"bad size field", badSecondSum, "tar: invalid size field"},
      {"empty stream", "", "tar: unexpected end of archive"},
      {"cut inside a header", good.substr(0, 700), "tar: unexpected end of archive"},
      {"cut inside file data", good.substr(0, good.size() / 2), "tar: unexpected end of archive"},
      {"no end blocks", twoEntries, "tar: unexpected end of archive"},
      {"cut inside the padding", twoEntries.substr(0, 600), "tar: unexpected end of archive"},
      {"long name without its entry", header("././@LongLink", 'L', 4) + padded("abc") + kEnd,
       "tar: unexpected end of archive"},
      {"bad pax record", header("x", 'x', 8) + padded("9 path=\n") + kEnd, "tar: invalid pax header"},
      {"oversized pax header", header("x", 'x', 2 << 20) + kEnd, "tar: pax header too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = listArchive(c.archive);
    ASSERT_FALSE(seen);
    EXPECT_EQ(seen.error().text(), c.error);
  }
}

// How much data follows a header depends on its size and type only, never on its name: the
// data of a file named like a folder would otherwise be read as headers of entries that other
// readers never list.
TEST_F(TarTest, ANameNeverChangesHowMuchDataFollowsAHeader) {
  const std::string hidden = header("hidden", '0', 0);
  struct Case {
    std::string name;
    std::string archive;
    std::string error;  // empty: read as a folder "DRX" and a file "after"
  };
  const Case cases[] = {
      {"file named like a folder with data", header("DRX/", '0', 1024) + hidden + std::string(512, '\0') + kEnd,
       "tar: refusing entry \"DRX/\": a file named like a folder carries 1024 bytes of data"},
      {"old-style file named like a folder with data", header("DRX/", '\0', 512) + hidden + kEnd,
       "tar: refusing entry \"DRX/\": a file named like a folder carries 512 bytes of data"},
      {"old-style folder without data", header("DRX/", '\0', 0) + header("after", '0', 3) + padded("abc") + kEnd, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = listArchive(c.archive);
    if (!c.error.empty()) {
      ASSERT_FALSE(seen);
      EXPECT_EQ(seen.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen, (std::map<std::string, Seen>{{"DRX", {EntryType::Directory, "", 0644}},
                                                  {"after", {EntryType::File, "abc", 0644}}}));
  }
}

TEST_F(TarTest, ReadsTheSourceToItsEndAfterTheLastEntry) {
  std::string archive = header("a", '0', 3) + padded("abc") + kEnd + std::string(10240, '\0');
  StringReader source(archive);
  TarReader tar(source);
  ASSERT_TRUE(tar.next());
  auto end = tar.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(source.consumed(), archive.size());
}

TEST(EntryPath, AcceptsOnlyPlainRelativeNames) {
  const fs::path dest = fs::path("dest") / "x..y";  // a ".." in the destination itself is fine
  struct Case {
    std::string name;
    std::optional<fs::path> path;  // nullopt: refused
  };
  const Case cases[] = {
      {"DRX/", dest / "DRX"},
      {"./DRX/web.config", dest / "DRX" / "web.config"},
      {"GUI\\wwwroot\\app.css", dest / "GUI" / "wwwroot" / "app.css"},
      {"zrk.exe", dest / "zrk.exe"},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {"..\\x", std::nullopt},
      {"file..txt", std::nullopt},
      {"/abs", std::nullopt},
      {"\\abs", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {"a/C:/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = entryPath(dest, c.name);
    if (c.path) {
      ASSERT_TRUE(path) << path.error().text();
      EXPECT_EQ(*path, *c.path);
    } else {
      EXPECT_FALSE(path);
    }
  }
  EXPECT_EQ(entryPath(dest, "../x").error().text(), "tar: refusing entry \"../x\": name contains \"..\"");
}

TEST_F(TarTest, WriterOutputIsReadByGnuTar) {
  ZRK_NEEDS_TOOL("tar");
  testing::StringWriter sink;
  TarWriter writer(sink, 1'700'000'000);
  const std::string longName = std::string(120, 'p') + "/" + std::string(90, 'f');
  std::string big = testing::sampleData(100'000);
  testing::StringReader bigReader(big);
  ASSERT_TRUE(writer.addDirectory("DRX", 0777));
  ASSERT_TRUE(writer.addFile("DRX/QuenzRZ.ZRK.DRX.Service.exe", 0777, big.size(), bigReader));
  ASSERT_TRUE(writer.addDirectory(std::string(120, 'p'), 0777));
  ASSERT_TRUE(writer.addFile(longName, 0666, testing::bytes("x")));
  EXPECT_FALSE(writer.addFile(std::string(300, 'q'), 0666, testing::bytes("x")));
  ASSERT_TRUE(writer.finish());

  auto file = dir / "ours.tar";
  zrk::testing::writeFile(file, sink.text);
  auto listing = runCommand("TZ=UTC tar --numeric-owner -tvf " + shellQuote(file.string()) + " 2>&1");
  ASSERT_EQ(listing.exitCode, 0) << listing.output;
  EXPECT_NE(listing.output.find("drwxrwxrwx 0/0               0 2023-11-14 22:13 DRX/\n"), std::string::npos)
      << listing.output;
  EXPECT_NE(listing.output.find("-rwxrwxrwx 0/0          100000 2023-11-14 22:13 DRX/QuenzRZ.ZRK.DRX.Service.exe\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find(longName), std::string::npos);

  auto out = dir / "out";
  fs::create_directories(out);
  ASSERT_EQ(runCommand("tar -xf " + shellQuote(file.string()) + " -C " + shellQuote(out.string())).exitCode, 0);
  EXPECT_TRUE(testing::slurp(out / "DRX/QuenzRZ.ZRK.DRX.Service.exe") == big);

  auto seen = listArchive(sink.text);
  ASSERT_TRUE(seen) << seen.error().text();
  EXPECT_EQ((*seen)[longName].content, "x");
}

}  // namespace
}  // namespace zrk::archive
