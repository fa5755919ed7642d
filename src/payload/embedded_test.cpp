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

// A minimal 64-bit PE image: a DOS header pointing at the PE signature, the file header and an
// optional header with 16 data directories, then `body`.
std::string peImage(std::string_view body) {
  std::string image(0x80 + 4 + 20 + 240, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3c] = '\x80';
  image.replace(0x80, 4, std::string("PE\0\0", 4));
  const std::size_t optional = 0x80 + 4 + 20;
  image[optional] = '\x0b';
  image[optional + 1] = '\x02';
  image[optional + 108] = 16;
  return image + std::string(body);
}

void putLE32(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Adds a certificate table as code-signing tools do: zero bytes up to an 8-byte boundary, the
// table, and its place in the security directory.
void signImage(const fs::path& file, std::size_t tableSize = 1500) {
  std::string bytes = testing::readFile(file);
  bytes.append((8 - bytes.size() % 8) % 8, '\0');
  const std::size_t security = 0x80 + 4 + 20 + 112 + 4 * 8;
  putLE32(bytes, security, bytes.size());
  putLE32(bytes, security + 4, tableSize);
  bytes.append(tableSize, '\x30');
  testing::writeFile(file, bytes);
}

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

TEST_F(EmbeddedPayloadTest, SignedWindowsImageCarriesThePayloadBeforeItsCertificateTable) {
  // Each image size puts the trailer at another distance from the 8-byte boundary, so the
  // table's alignment takes 0 to 7 zero bytes.
  for (std::size_t extra = 0; extra < 8; ++extra) {
    image = peImage(std::string(1000 + extra, '\x90'));
    writeFile(exe(), image);
    embed();
    signImage(exe());
    auto embedded = openEmbeddedPayload(exe());
    ASSERT_TRUE(embedded.has_value()) << "extra " << extra << ": " << embedded.error().text();
    EXPECT_EQ(embedded->signature, signature);
    auto reader = embedded->files.open(kPayloadPath);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(readAll(**reader), payload);
  }
}

TEST_F(EmbeddedPayloadTest, ImagesWithoutAPayloadBeforeTheirTableAreRefused) {
  std::string missing = "die Datei " + exe().string() + " enthält keine eingebettete Payload";
  std::string damaged = "die eingebettete Payload in " + exe().string() + " ist beschädigt: ";
  image = peImage(std::string(1004, '\x90'));
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  std::vector<Case> cases = {
      {"signed without a payload", [&] { signImage(exe()); }, missing},
      {"payload appended after signing",
       [&] {
         signImage(exe());
         std::string signedImage = readFile(exe());
         writeFile(exe(), image);
         embed();
         writeFile(exe(), signedImage + readFile(exe()).substr(image.size()));
       },
       damaged + "die Zertifikatstabelle (1500 Bytes ab " + std::to_string(image.size() + 4) +
           ") schließt die Datei (" + std::to_string(image.size() + 4 + 1500 + payload.size() + signature.size() + 126) +
           " Bytes) nicht ab"},
      {"headers cut short", [&] { writeFile(exe(), image.substr(0, 0x80 + 4 + 20 + 100)); },
       damaged + "die PE-Kopfdaten sind unvollständig"},
  };
  for (const Case& c : cases) {
    writeFile(exe(), image);
    c.prepare();
    auto embedded = openEmbeddedPayload(exe());
    ASSERT_FALSE(embedded.has_value()) << c.name;
    EXPECT_EQ(embedded.error().text(), c.error) << c.name;
  }
}

TEST_F(EmbeddedPayloadTest, EmbedRefusesASignedImageAndAnOversizedSignatureBeforeWriting) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string error;
  };
  std::vector<Case> cases = {
      {"signed image", [&] { signImage(exe()); },
       "die Datei " + exe().string() + " ist bereits signiert: erst die Payload einbetten, dann signieren"},
      {"signature over 64 KiB", [&] { writeFile(dir / "payload.tar.gz.minisig", std::string(65537, 'x')); },
       "die Signaturdatei " + (dir / "payload.tar.gz.minisig").string() +
           " ist mit 65537 Bytes zu groß (höchstens 65536 Bytes)"},
  };
  for (const Case& c : cases) {
    writeFile(exe(), peImage(std::string(1004, '\x90')));
    writeFile(dir / "payload.tar.gz.minisig", signature);
    c.prepare();
    const std::string before = readFile(exe());
    auto done = embedPayload(exe(), dir / "payload.tar.gz", dir / "payload.tar.gz.minisig");
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error().text(), c.error) << c.name;
    EXPECT_EQ(readFile(exe()), before) << c.name << ": the installer was changed";
  }
  // The largest signature the installer reads is still embedded.
  writeFile(dir / "payload.tar.gz.minisig", std::string(kMaxSignatureSize, 'x'));
  writeFile(exe(), image);
  embed();
  auto embedded = openEmbeddedPayload(exe());
  ASSERT_TRUE(embedded.has_value()) << embedded.error().text();
  EXPECT_EQ(embedded->signature.size(), kMaxSignatureSize);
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
