#include "archive/untar.h"

#include <set>

#include <gtest/gtest.h>

#include "archive/test_streams.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::archive {
namespace {

using testing::header;
using testing::StringReader;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;


std::string fileEntry(const std::string& name, const std::string& data) {
  std::string out = header(name, '0', data.size()) + data;
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

const std::string kEndBlocks(1024, '\0');

// Every path below `root`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).generic_string();
    out.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  return out;
}

class UntarTest : public zrk::testing::TempDirTest {
 protected:
  UntarTest() {
    fs::create_directories(dest);
    fs::create_directories(outside);
  }

  base::Result<void> untar(std::string archive) {
    StringReader source(std::move(archive));
    return Untar(source, dest, io);
  }

  const global::IOHandler io = global::DefaultIOHandler();
  const fs::path root = dir / "root";
  const fs::path dest = root / "dest";
  const fs::path outside = root / "outside";
};

TEST_F(UntarTest, UnpacksFilesAndFoldersOfGnuTarAndSkipsLinks) {
  ZRK_NEEDS_TOOL("tar");
  auto src = dir / "src";
  fs::create_directories(src / "GUI/wwwroot/css");
  writeFile(src / "GUI/wwwroot/css/app.css", "body {}\n");
  writeFile(src / "GUI/QuenzRZ.ZRK.GUI.Service.exe", testing::sampleData(2'000'000));
  fs::permissions(src / "GUI/QuenzRZ.ZRK.GUI.Service.exe", fs::perms(0755));
  std::string longName = std::string(140, 'x') + ".json";
  writeFile(src / "GUI" / longName, "{}");
  fs::create_symlink("/etc/passwd", src / "GUI/passwd");
  fs::create_hard_link(src / "GUI/wwwroot/css/app.css", src / "GUI/hard.css");
  for (std::string format : {"pax", "gnu"}) {
    SCOPED_TRACE(format);
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto archive = dir / "a.tar";
    ASSERT_EQ(runCommand("tar --format=" + format + " -cf " + shellQuote(archive.string()) + " -C " +
                         shellQuote(src.string()) + " GUI")
                  .exitCode,
              0);
    auto done = untar(testing::slurp(archive));
    ASSERT_TRUE(done) << done.error().text();
    // One of the two hard-linked names is stored as a link and skipped.
    auto got = tree(dest);
    EXPECT_EQ(got.count("GUI/hard.css") + got.count("GUI/wwwroot/css/app.css"), 1u);
    got.erase("GUI/hard.css");
    got.erase("GUI/wwwroot/css/app.css");
    EXPECT_EQ(got, (std::set<std::string>{"GUI/", "GUI/wwwroot/", "GUI/wwwroot/css/",
                                          "GUI/QuenzRZ.ZRK.GUI.Service.exe", "GUI/" + longName}));
    EXPECT_TRUE(readFile(dest / "GUI/QuenzRZ.ZRK.GUI.Service.exe") == testing::sampleData(2'000'000));
    EXPECT_EQ(readFile(dest / "GUI" / longName), "{}");
    EXPECT_NE(fs::status(dest / "GUI/QuenzRZ.ZRK.GUI.Service.exe").permissions() & fs::perms::owner_exec,
              fs::perms::none);
  }
}

TEST_F(UntarTest, HostileEntriesWriteNothingOutsideTheDestination) {
  writeFile(outside / "victim", "original");
  std::error_code noLinks;
  fs::create_directory_symlink(outside, dest / "link", noLinks);
  if (!noLinks) fs::create_symlink(outside / "victim", dest / "victim", noLinks);
  struct Case {
    std::string name;
    std::string entries;
    bool needsLinks = false;
  };
  const Case cases[] = {
      {"parent folder", fileEntry("../outside/x", "evil")},
      {"parent folder inside", fileEntry("a/../../outside/x", "evil")},
      {"absolute", fileEntry((outside / "x").string(), "evil")},
      {"absolute folder", header((outside / "sub").string() + "/", '5', 0)},
      {"drive letter", fileEntry("C:/x", "evil")},
      {"drive relative", fileEntry("C:x", "evil")},
      {"UNC", fileEntry("\\\\server\\share\\x", "evil")},
      {"backslash parent", fileEntry("..\\outside\\x", "evil")},
      {"through an existing link", fileEntry("link/x", "evil"), true},
      {"folder through an existing link", header("link/sub/", '5', 0), true},
      {"onto an existing link", fileEntry("victim", "evil"), true},
      {"through a link of the archive", header("lnk", '2', 0) + fileEntry("lnk/x", "evil")},
      // Entries that are skipped anyway are refused for a ".." before their type is looked at.
      {"symbolic link with a parent folder", header("../lnk", '2', 0)},
      {"hard link with a parent folder", header("a/../../lnk", '1', 0)},
      {"device with a parent folder", header("..\\dev", '3', 0)},
  };
  // Where the file system has no symbolic links (Wine), the cases through links are left out.
  const std::set<std::string> links = noLinks ? std::set<std::string>{} : std::set<std::string>{"dest/link", "dest/victim"};
  for (const auto& c : cases) {
    if (c.needsLinks && noLinks) continue;
    SCOPED_TRACE(c.name);
    auto done = untar(fileEntry("before.txt", "ok") + c.entries + fileEntry("after.txt", "late") + kEndBlocks);
    ASSERT_FALSE(done);
    EXPECT_EQ(readFile(dest / "before.txt"), "ok");
    EXPECT_FALSE(fs::exists(dest / "after.txt"));
    EXPECT_EQ(tree(outside), std::set<std::string>{"victim"});
    EXPECT_EQ(readFile(outside / "victim"), "original");
    auto expected = std::set<std::string>{"dest/", "dest/before.txt", "outside/", "outside/victim"};
    expected.insert(links.begin(), links.end());
    EXPECT_EQ(tree(root), expected);
    fs::remove(dest / "before.txt");
  }
  EXPECT_EQ(untar(fileEntry("../x", "evil") + kEndBlocks).error().text(),
            "tar: refusing entry \"../x\": name contains \"..\"");
}

TEST_F(UntarTest, TheFileSizeLimitStopsBeforeAnythingIsWritten) {
  // Headers only: the limit is judged from the announced size, so no gigabyte is needed.
  auto atLimit = untar(header("DRX/", '5', 0) + header("DRX/huge.bin", '0', kFileSizeLimit));
  ASSERT_FALSE(atLimit);
  EXPECT_EQ(atLimit.error().text(), "Untar: file exceeded file size limit");
  EXPECT_FALSE(fs::exists(dest / "DRX/huge.bin"));

  // One byte less passes the limit and is then cut short by the end of the stream.
  auto below = untar(header("below.bin", '0', kFileSizeLimit - 1) + std::string(4096, 'a'));
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().text(), "tar: unexpected end of archive");
  EXPECT_EQ(tree(dest), (std::set<std::string>{"DRX/"}));
}

TEST_F(UntarTest, AFileCutShortLeavesNeitherItselfNorAPartBehind) {
  writeFile(dest / "config.xml", "complete old content");
  const std::string whole = fileEntry("first.txt", "1") + fileEntry("config.xml", testing::sampleData(300'000));
  struct Case {
    std::string name;
    std::string archive;
  };
  const Case cases[] = {
      {"cut inside the data", whole.substr(0, whole.size() - 100'000)},
      {"cut right after the header", whole.substr(0, 1024 + 512)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = untar(c.archive);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "tar: unexpected end of archive");
    EXPECT_EQ(tree(dest), (std::set<std::string>{"first.txt", "config.xml"}));
    EXPECT_TRUE(readFile(dest / "config.xml") == "complete old content");
  }
}

TEST_F(UntarTest, DestinationAndOrderingRules) {
  StringReader empty(kEndBlocks);
  auto missing = Untar(empty, dir / "missing", io);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));

  writeFile(dir / "plain", "x");
  StringReader again(kEndBlocks);
  auto notFolder = Untar(again, dir / "plain", io);
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().text(), "Ziel (dest) muss ein Verzeichnis sein");

  // A ".." in the destination itself is accepted.
  StringReader dotted(fileEntry("f", "1") + kEndBlocks);
  EXPECT_TRUE(Untar(dotted, dest / ".." / "dest", io));
  EXPECT_EQ(readFile(dest / "f"), "1");

  // An earlier, longer file of the same name ends up with only the new content.
  writeFile(dest / "config.xml", std::string(10'000, 'o'));
  ASSERT_TRUE(untar(fileEntry("config.xml", "new") + kEndBlocks));
  EXPECT_EQ(readFile(dest / "config.xml"), "new");

  // A file whose folder no archive entry created fails in the open.
  auto noFolder = untar(fileEntry("nofolder/f", "1") + kEndBlocks);
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(base::is(noFolder.error(), base::Kind::NotExist));

  // An existing folder is kept with its content.
  fs::create_directories(dest / "keep");
  writeFile(dest / "keep/old", "old");
  ASSERT_TRUE(untar(header("keep/", '5', 0) + fileEntry("keep/new", "n") + kEndBlocks));
  EXPECT_EQ(readFile(dest / "keep/old"), "old");
}

TEST_F(UntarTest, ExtractCargoPackageChecksTheWholeGzipStream) {
  ZRK_NEEDS_TOOL("tar");
  auto src = dir / "src";
  fs::create_directories(src);
  writeFile(src / "DRX.tar", testing::sampleData(700'000, 2));
  writeFile(src / "DRX.tar.minisig", "sig");
  auto gz = dir / "payload.tar.gz";
  ASSERT_EQ(runCommand("tar -czf " + shellQuote(gz.string()) + " -C " + shellQuote(src.string()) +
                       " DRX.tar DRX.tar.minisig")
                .exitCode,
            0);
  const std::string good = testing::slurp(gz);
  {
    StringReader source(good);
    auto done = extractCargoPackage(source, dest, io);
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(readFile(dest / "DRX.tar") == testing::sampleData(700'000, 2));
    EXPECT_EQ(readFile(dest / "DRX.tar.minisig"), "sig");
    EXPECT_EQ(source.consumed(), good.size());
  }
  std::string badCrc = good;
  badCrc[good.size() - 5] ^= 1;
  struct Case {
    std::string name;
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {"not gzip", "PK\x03\x04 zip file", "gzip: invalid header"},
      {"truncated", good.substr(0, good.size() - 100), "gzip: unexpected end of data"},
      {"wrong CRC after the last entry", badCrc, "gzip: checksum error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::create_directories(dest);
    StringReader source(c.stream);
    auto done = extractCargoPackage(source, dest, io);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), c.error);
    if (c.name == "not gzip") {
      EXPECT_TRUE(fs::is_empty(dest));  // a bad header writes nothing
    }
  }
}

// A pax archive with a long name, made by GNU tar and gzip -6 and kept in testdata, so that the
// inflater of every platform build (zlib on Windows) reads a real peer's stream.
TEST_F(UntarTest, UnpacksAStoredGnuTarGzip) {
  StringReader source(testing::slurp(fs::path(ZRK_TEST_DATA_DIR) / "gnu-pax.tar.gz"), 4000);
  auto done = extractCargoPackage(source, dest, io);
  ASSERT_TRUE(done) << done.error().text();
  const std::string longName = std::string(150, 'n') + ".js";
  EXPECT_EQ(tree(dest), (std::set<std::string>{"DRX/", "DRX/QuenzRZ.ZRK.DRX.Service.exe", "GUI/", "GUI/" + longName}));
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_TRUE(readFile(dest / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe") == expected);
  EXPECT_EQ(readFile(dest / "GUI" / longName), "long\n");
}

}  // namespace
}  // namespace zrk::archive
