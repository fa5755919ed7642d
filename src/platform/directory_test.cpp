#include "platform/directory.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace zrk::platform {
namespace {

namespace fs = std::filesystem;

fs::path utf8Path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::vector<DirectoryEntry> sortedListing(const fs::path& folder) {
  auto listed = listDirectory(folder);
  EXPECT_TRUE(listed.has_value()) << listed.error().text();
  if (!listed) return {};
  std::sort(listed->begin(), listed->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return *listed;
}

std::string describe(const std::vector<DirectoryEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.name + (e.isLink ? "@" : e.isDirectory ? "/" : "") + " ";
  return out;
}

class Directory : public testing::TempDirTest {
 protected:
  // A folder link at `link` to `target`; false where the system does not let us make one.
  static bool makeFolderLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec;
  }
};

TEST_F(Directory, ListsFilesAndFoldersByTheirUtf8Names) {
  testing::writeFile(dir.path() / utf8Path("Größe ß.txt"), "x");
  fs::create_directory(dir / "sub");
  EXPECT_EQ(describe(sortedListing(dir.path())), "Größe ß.txt sub/ ");
}

TEST_F(Directory, LinksAreListedAsLinksAndRemovedWithoutTouchingTheirTarget) {
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  testing::writeFile(outside / "keep.txt", "kept");
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "inner");
  if (!makeFolderLink(outside, tree / "link")) GTEST_SKIP() << "no folder links on this system";

  EXPECT_EQ(describe(sortedListing(tree)), "inner/ link@ ");
  auto removed = removeTree(tree);
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(testing::readFile(outside / "keep.txt"), "kept");
}

TEST_F(Directory, FoldersPastTwoHundredSixtyCharactersAreListedAndRemoved) {
  const fs::path name = utf8Path("ein-recht-langer-Ordnername-für-tiefe-Pfade");
  fs::path deep = dir.path();
  while (deep.native().size() < 300) deep /= name;
  std::error_code ec;
  fs::create_directories(deep, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto file = openFile(deep / "datei.bin", OpenFlags::WriteOnly | OpenFlags::Create, fs::perms(0644));
  ASSERT_TRUE(file.has_value()) << file.error().text();
  ASSERT_TRUE((*file)->close().has_value());

  EXPECT_EQ(describe(sortedListing(deep)), "datei.bin ");
  const fs::path top = dir.path() / name;
  auto removed = removeTree(top);
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  EXPECT_FALSE(fs::exists(top));
}

TEST_F(Directory, MissingFolderIsNotExistForListingAndNoErrorForRemoval) {
  auto listed = listDirectory(dir / "missing");
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(base::is(listed.error(), base::Kind::NotExist)) << listed.error().text();
  EXPECT_TRUE(removeTree(dir / "missing").has_value());
}

}  // namespace
}  // namespace zrk::platform
