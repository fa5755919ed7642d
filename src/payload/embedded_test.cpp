#include "payload/embedded.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zrk::payload {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

std::string readAll(base::Reader& reader) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto got = reader.read(buf);
    EXPECT_TRUE(got.has_value()) << got.error().text();
    if (!got || *got == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
}

class EmbeddedPayloadTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    image = std::string("\x7f" "ELF program image ", 18) + std::string(3000, '\x90');
    payload.clear();
    for (int i = 0; i < 200000; ++i) payload += static_cast<char>(i * 31 % 256);
    signature = "untrusted comment: x\r\nline two\r\ntrusted comment: y\r\nline four\r\n";
    writeFile(exe(), image);
    writeFile(dir / "payload.tar.gz", payload);
    writeFile(dir / "payload.tar.gz.minisig", signature);
  }
  fs::path exe() const { return dir / "installer"; }
  void embed() {
    auto done = embedPayload(exe(), dir / "payload.tar.gz", dir / "payload.tar.gz.minisig");
    ASSERT_TRUE(done.has_value()) << done.error().text();
  }
  void truncateBy(std::uintmax_t bytes) { fs::resize_file(exe(), fs::file_size(exe()) - bytes); }

  std::string image, payload, signature;
};

TEST_F(EmbeddedPayloadTest, AppendedPayloadIsReadBackAsAStream) {
  embed();
  EXPECT_EQ(readFile(exe()).substr(0, image.size()), image) << "the program image stays unchanged";
  auto embedded = openEmbeddedPayload(exe());
  ASSERT_TRUE(embedded.has_value()) << embedded.error().text();
  EXPECT_EQ(embedded->signature, signature);
  auto reader = embedded->files.open(kPayloadPath);
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  EXPECT_EQ(readAll(**reader), payload);
  EXPECT_EQ(embedded->files.size(kPayloadPath).value_or(0), payload.size());
  // Each open reads from the start again.
  auto second = embedded->files.open(kPayloadPath);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(readAll(**second), payload);
}

TEST_F(EmbeddedPayloadTest, TreeHoldsOneFolderAndOneFile) {
  embed();
  auto embedded = openEmbeddedPayload(exe());
  ASSERT_TRUE(embedded.has_value()) << embedded.error().text();
  const PayloadFileSystem& files = embedded->files;
  for (std::string_view present : {"files/", "files", "files/payload.tar.gz"}) EXPECT_TRUE(files.exists(present)) << present;
  for (std::string_view absent : {"files/other", "payload.tar.gz.minisig", "file", "", "files/payload.tar"}) {
    EXPECT_FALSE(files.exists(absent)) << absent;
  }
  auto missing = files.open("files/other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::is(missing.error(), base::Kind::NotExist));
  EXPECT_EQ(missing.error().text(), "open files/other: file does not exist");
}

TEST_F(EmbeddedPayloadTest, EmbeddingAgainReplacesTheEarlierPayload) {
  embed();
  payload = "a smaller payload";
  writeFile(dir / "payload.tar.gz", payload);
  embed();
  auto embedded = openEmbeddedPayload(exe());
  ASSERT_TRUE(embedded.has_value()) << embedded.error().text();
  auto reader = embedded->files.open(kPayloadPath);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(readAll(**reader), payload);
  EXPECT_LT(fs::file_size(exe()), image.size() + 1000) << "the first payload was left behind";
}

TEST_F(EmbeddedPayloadTest, MissingOrCutOffTrailerSaysThePayloadIsMissing) {
  std::string expected = "die Datei " + exe().string() + " enthält keine eingebettete Payload";
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  std::vector<Case> cases = {
      {"no payload appended", [] {}},
      {"trailer cut short", [&] { embed(); truncateBy(5); }},
      {"payload cut in the middle", [&] { embed(); truncateBy(100000); }},
      {"empty file", [&] { writeFile(exe(), ""); }},
  };
  for (const Case& c : cases) {
    writeFile(exe(), image);
    c.prepare();
    auto embedded = openEmbeddedPayload(exe());
    ASSERT_FALSE(embedded.has_value()) << c.name;
    EXPECT_EQ(embedded.error().text(), expected) << c.name;
    EXPECT_TRUE(base::is(embedded.error(), base::Kind::InvalidInput)) << c.name;
  }
}

TEST_F(EmbeddedPayloadTest, DamagedIndexIsReportedAsDamaged) {
  embed();
  std::string intact = readFile(exe());
  std::size_t trailer = intact.size() - 40;
  std::string prefix = "die eingebettete Payload in " + exe().string() + " ist beschädigt: ";
  struct Case {
    std::string name;
    std::size_t offset;  // byte of the file to change
    char value;
    std::string detail;
  };
  std::vector<Case> cases = {
      {"index offset beyond the file", trailer + 8 + 7, '\x7f', "das Inhaltsverzeichnis liegt außerhalb der Datei"},
      {"block start after the index", trailer + 7, '\x7f', "das Inhaltsverzeichnis liegt außerhalb der Datei"},
      // The first entry's size: the index holds the count, then each entry's path length, path,
      // offset and size; it ends where the trailer begins.
      {"entry larger than the data", trailer - (4 + (4 + 20 + 16) + (4 + 22 + 16)) + 4 + 4 + 20 + 8 + 6, '\x7f',
       "der Eintrag files/payload.tar.gz liegt außerhalb der eingebetteten Daten"},
  };
  for (const Case& c : cases) {
    std::string damaged = intact;
    damaged[c.offset] = c.value;
    writeFile(exe(), damaged);
    auto embedded = openEmbeddedPayload(exe());
    ASSERT_FALSE(embedded.has_value()) << c.name;
    EXPECT_EQ(embedded.error().text(), prefix + c.detail) << c.name;
  }
}

TEST_F(EmbeddedPayloadTest, PayloadThatShrinksAfterOpeningEndsWithAnError) {
  embed();
  auto embedded = openEmbeddedPayload(exe());
  ASSERT_TRUE(embedded.has_value()) << embedded.error().text();
  truncateBy(fs::file_size(exe()) - image.size() - 1000);
  auto reader = embedded->files.open(kPayloadPath);
  ASSERT_TRUE(reader.has_value());
  std::vector<std::uint8_t> buf(4096);
  std::optional<base::Error> failure;
  for (int i = 0; i < 100 && !failure; ++i) {
    auto got = (*reader)->read(buf);
    if (!got) failure = got.error();
    else ASSERT_NE(*got, 0u) << "a cut payload ended like a complete one";
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->text(), "die eingebetteten Daten in " + exe().string() + " enden vorzeitig");
}

}  // namespace
}  // namespace zrk::payload
