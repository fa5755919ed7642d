#include "suite_builder.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_suite.h"
#include "payload/minisign_peer_for_tests.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::payloadtool {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runCommand;
using testing::shellQuote;
using testing::writeFile;

constexpr std::int64_t kTimestamp = 1767225600;  // 2026-01-01T00:00:00Z

// One line of `tar -tv`: mode, owner/group, size, name.
struct Listed {
  std::string mode;
  std::string owner;
  std::uint64_t size = 0;
  std::string name;
};

std::vector<Listed> tarList(const std::string& options, const fs::path& archive) {
  auto listed = runCommand("TZ=UTC tar --numeric-owner " + options + " " + shellQuote(archive.string()) + " 2>&1");
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  std::vector<Listed> entries;
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Listed entry;
    std::string date, time;
    words >> entry.mode >> entry.owner >> entry.size >> date >> time;
    std::getline(words, entry.name);
    entry.name.erase(0, 1);
    entries.push_back(entry);
  }
  return entries;
}

std::string sha256Upper(const fs::path& file) {
  auto sum = runCommand("sha256sum " + shellQuote(file.string()));
  std::string hex = sum.output.substr(0, 64);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// A small demo suite, built into a payload once for all tests of this file.
class BuiltPayloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!payload::testpeer::minisignAvailable()) return;
    if (runCommand("sh -c 'command -v tar && command -v gzip && command -v sha256sum' >/dev/null 2>&1").exitCode != 0) return;
    dir = std::make_unique<testing::TempDir>();
    key = std::make_unique<payload::testpeer::MinisignKey>(payload::testpeer::makeKey(dir->path(), "signer"));
    writeFile(dir->path() / "shell.exe", "MZ stand-in shell");
    DemoOptions demo{dir->path() / "suite", 3'000'000, 7, dir->path() / "shell.exe", {}};
    auto made = generateDemoSuite(demo);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    auto built = buildPayload(options(dir->path() / "out" / "payload.tar.gz"));
    ASSERT_TRUE(built.has_value()) << built.error().text();
    fs::create_directories(dir->path() / "outer");
    auto unpacked = runCommand("tar -xzf " + shellQuote(payloadFile().string()) + " -C " +
                               shellQuote((dir->path() / "outer").string()) + " 2>&1");
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;
  }
  static void TearDownTestSuite() {
    key.reset();
    dir.reset();
  }
  void SetUp() override {
    if (!dir) GTEST_SKIP() << "minisign, GNU tar, gzip or sha256sum is not installed";
  }

  static BuildOptions options(const fs::path& output) {
    BuildOptions build;
    build.suiteDir = dir->path() / "suite";
    build.output = output;
    fs::create_directories(output.parent_path());
    auto secret = readSecretKeyFile(key->secretFile);
    EXPECT_TRUE(secret.has_value());
    if (secret) build.key = *secret;
    build.timestamp = kTimestamp;
    build.version = "2026-4-0108";
    build.serviceCommitID = "1a2b3c4d";
    build.shellCommitID = "5e6f7a8b";
    return build;
  }
  static fs::path payloadFile() { return dir->path() / "out" / "payload.tar.gz"; }
  static fs::path outer() { return dir->path() / "outer"; }

  testing::CommandResult minisignVerify(const fs::path& file) {
    return runCommand("minisign -V -p " + shellQuote(key->publicFile.string()) + " -m " + shellQuote(file.string()) + " 2>&1");
  }

  static std::unique_ptr<testing::TempDir> dir;
  static std::unique_ptr<payload::testpeer::MinisignKey> key;
};

std::unique_ptr<testing::TempDir> BuiltPayloadTest::dir;
std::unique_ptr<payload::testpeer::MinisignKey> BuiltPayloadTest::key;

TEST_F(BuiltPayloadTest, OuterArchiveListsTheMembersInOrderAsPlainFiles) {
  std::vector<std::string> expected = {
      "DRX.tar", "DRX.tar.minisig", "Database.tar", "Database.tar.minisig", "WOT.tar", "WOT.tar.minisig",
      "GUI.tar", "GUI.tar.minisig", "zrk.exe.tar", "zrk.exe.tar.minisig", "KTS.tar", "KTS.tar.minisig",
      "index.json", "index.json.minisig", "integrity.json", "integrity.json.minisig"};
  auto entries = tarList("-tzvf", payloadFile());
  std::vector<std::string> names;
  for (const Listed& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.mode, "-rw-rw-rw-") << entry.name;
    EXPECT_EQ(entry.owner, "0/0") << entry.name;
  }
  EXPECT_EQ(names, expected);
  // Signature files have the size of the installer's own signatures for these names.
  std::map<std::string, std::uint64_t> sizes;
  for (const Listed& entry : entries) sizes[entry.name] = entry.size;
  EXPECT_EQ(sizes["DRX.tar.minisig"], 299u);
  EXPECT_EQ(sizes["Database.tar.minisig"], 304u);
  EXPECT_EQ(sizes["zrk.exe.tar.minisig"], 303u);
  EXPECT_EQ(sizes["integrity.json.minisig"], 306u);
  EXPECT_EQ(fs::file_size(fs::path(payloadFile()).concat(".minisig")), 306u);
}

TEST_F(BuiltPayloadTest, OuterArchiveIsOneUstarArchiveInOnePlainGzipMember) {
  std::string gz = readFile(payloadFile());
  ASSERT_GT(gz.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
  EXPECT_EQ(gz[2], 8) << "deflate";
  EXPECT_EQ(gz[3], 0) << "no optional header fields";
  auto tested = runCommand("gzip -t " + shellQuote(payloadFile().string()) + " 2>&1");
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  auto magic = runCommand("gzip -dc " + shellQuote(payloadFile().string()) + " | head -c 265 | tail -c 8 | od -An -c");
  EXPECT_EQ(magic.output, "   u   s   t   a   r  \\0   0   0\n");
}

TEST_F(BuiltPayloadTest, EverySignatureVerifiesWithMinisign) {
  auto checked = minisignVerify(payloadFile());
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
  EXPECT_NE(checked.output.find("Trusted comment: timestamp:1767225600\tfile:payload.tar.gz"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(outer())) {
    if (entry.path().extension() == ".minisig") continue;
    auto member = minisignVerify(entry.path());
    EXPECT_EQ(member.exitCode, 0) << entry.path() << member.output;
  }
}

TEST_F(BuiltPayloadTest, ComponentArchivesHaveFoldersFirstAndTheStatedModes) {
  struct Expect {
    std::string archive;
    std::string firstEntry;
    std::string firstMode;
  };
  std::vector<Expect> components = {
      {"DRX.tar", "DRX/", "drwxrwxrwx"}, {"Database.tar", "Database/", "drwxrwxrwx"},
      {"WOT.tar", "WOT/", "drwxrwxrwx"}, {"GUI.tar", "GUI/", "drwxrwxrwx"},
      {"zrk.exe.tar", "zrk.exe", "-rwxrwxrwx"}, {"KTS.tar", "KTS/", "drwxrwxrwx"}};
  for (const Expect& component : components) {
    auto entries = tarList("-tvf", outer() / component.archive);
    ASSERT_FALSE(entries.empty()) << component.archive;
    EXPECT_EQ(entries[0].name, component.firstEntry) << component.archive;
    EXPECT_EQ(entries[0].mode, component.firstMode) << component.archive;
    std::set<std::string> folders;
    for (const Listed& entry : entries) {
      EXPECT_EQ(entry.owner, "0/0") << entry.name;
      std::string parent = entry.name.substr(0, entry.name.rfind('/', entry.name.size() - 2) + 1);
      if (!parent.empty()) {
        EXPECT_TRUE(folders.contains(parent)) << entry.name << " comes before its folder";
      }
      if (entry.mode[0] == 'd') {
        EXPECT_EQ(entry.mode, "drwxrwxrwx") << entry.name;
        folders.insert(entry.name);
      } else {
        bool executable = entry.name.ends_with(".exe");
        EXPECT_EQ(entry.mode, executable ? "-rwxrwxrwx" : "-rw-rw-rw-") << entry.name;
      }
    }
  }
  auto shell = tarList("-tvf", outer() / "zrk.exe.tar");
  EXPECT_EQ(shell.size(), 1u);
}

TEST_F(BuiltPayloadTest, ComponentsUnpackToTheSuiteTheyWereBuiltFrom) {
  fs::path unpacked = dir->path() / "unpacked";
  fs::create_directories(unpacked);
  for (std::string archive : {"DRX.tar", "Database.tar", "WOT.tar", "GUI.tar", "zrk.exe.tar", "KTS.tar"}) {
    auto extracted = runCommand("tar -xf " + shellQuote((outer() / archive).string()) + " -C " + shellQuote(unpacked.string()) + " 2>&1");
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
  }
  auto diff = runCommand("diff -r " + shellQuote((dir->path() / "suite").string()) + " " + shellQuote(unpacked.string()) + " 2>&1");
  EXPECT_EQ(diff.exitCode, 0) << diff.output;
}

TEST_F(BuiltPayloadTest, IndexJsonHasItsExactTextForm) {
  std::string text = readFile(outer() / "index.json");
  std::string expected = "{\r\n"
                         "  \"version\": \"2026-4-0108\",\r\n"
                         "  \"platform\": \"windows_amd64\",\r\n"
                         "  \"buildTime\": \"2026-01-01T00:00:00\",\r\n"
                         "  \"serviceCommitID\": \"1a2b3c4d\",\r\n"
                         "  \"shellCommitID\": \"5e6f7a8b\",\r\n"
                         "  \"tarHashes\": {\r\n";
  for (std::string name : {"DRX", "Database", "WOT", "GUI", "Shell", "KTS"}) {
    std::string archive = name == "Shell" ? "zrk.exe.tar" : name + ".tar";
    expected += "    \"" + name + "\": \"" + sha256Upper(outer() / archive) + "\"" + (name == "KTS" ? "" : ",") + "\r\n";
  }
  expected += "  },\r\n  \"diffSrcTarHashes\": {\r\n";
  for (std::string name : {"DRX", "Database", "WOT", "GUI", "Shell", "KTS"}) {
    expected += "    \"" + name + "\": \"NODIFFUPDATEAVAILABLE\"" + (name == "KTS" ? "" : ",") + "\r\n";
  }
  expected += "  }\r\n}\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.size(), 940u);
}

TEST_F(BuiltPayloadTest, IntegrityJsonListsEveryFileWithItsHash) {
  std::string text = readFile(outer() / "integrity.json");
  EXPECT_TRUE(text.starts_with("{\r\n  \"zrk.exe\": [\r\n    \"")) << text.substr(0, 60);
  EXPECT_TRUE(text.ends_with("\r\n  ]\r\n}\r\n"));
  for (std::size_t pos = text.find('\n'); pos != std::string::npos; pos = text.find('\n', pos + 1)) {
    ASSERT_EQ(text[pos - 1], '\r') << "bare line feed at " << pos;
  }
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir->path() / "suite")) files += entry.is_regular_file();
  EXPECT_EQ(parsed.size(), files);
  EXPECT_EQ(files, 992u);
  EXPECT_EQ(parsed.begin().key(), "zrk.exe");
  std::vector<std::string> order;
  for (const auto& [path, hashes] : parsed.items()) {
    std::string component = path.substr(0, path.find('\\'));
    if (order.empty() || order.back() != component) order.push_back(component);
    ASSERT_EQ(hashes.size(), 1u) << path;
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(hashes[0].get<std::string>(), sha256Upper(dir->path() / "suite" / relative)) << path;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"zrk.exe", "DRX", "Database", "WOT", "GUI", "KTS"}));
  EXPECT_NE(text.find("\"GUI\\\\wwwroot\\\\app.css\": ["), std::string::npos);
}

TEST_F(BuiltPayloadTest, SameInputsBuildTheSameBytes) {
  fs::path again = dir->path() / "again" / "payload.tar.gz";
  auto built = buildPayload(options(again));
  ASSERT_TRUE(built.has_value()) << built.error().text();
  EXPECT_EQ(readFile(again), readFile(payloadFile()));
  EXPECT_FALSE(fs::exists(fs::path(again).concat(".parts"))) << "the staging folder stays behind";
}

TEST_F(BuiltPayloadTest, SuiteWithoutAModuleExecutableIsRefused) {
  fs::path broken = dir->path() / "broken";
  fs::copy(dir->path() / "suite", broken, fs::copy_options::recursive);
  fs::remove(broken / "KTS" / "QuenzRZ.ZRK.KTS.Service.exe");
  BuildOptions build = options(dir->path() / "broken-out" / "payload.tar.gz");
  build.suiteDir = broken;
  auto built = buildPayload(build);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().text(), "im Suite-Ordner fehlt das Programm " + (broken / "KTS/QuenzRZ.ZRK.KTS.Service.exe").string());
}

}  // namespace
}  // namespace zrk::payloadtool
