#include "config/shell_service_configuration.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace zrk::config::shell {
namespace {

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

class ServiceViewTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    for (const auto& rule : behavior::DevSettingRules()) {
      saved_.emplace_back(std::string(rule.name), platform::getEnv(rule.name));
      (void)platform::unsetEnv(rule.name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)platform::setEnv(name, *value);
      } else {
        (void)platform::unsetEnv(name);
      }
    }
  }
  fs::path config() const { return dir / "zrk_config.json"; }
  fs::path fallback() const { return dir / "zrk_config.json.fallback"; }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ServiceViewTest, MissingFileFailsEvenWithAFallback) {
  writeFile(fallback(), R"({"AppInstallPath": "X"})");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_FALSE(read);
  EXPECT_TRUE(base::is(read.error(), base::Kind::NotExist));
}

TEST_F(ServiceViewTest, UnreadableFileIsReplacedByTheFallback) {
  fs::create_directory(config());  // exists, but cannot be read as a file
  writeFile(fallback(), R"({"AppInstallPath": "C:\\ZRK"})");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)->GetAppInstallPath(), "C:\\ZRK");
  EXPECT_EQ((*read)->originalFile(), config());
}

TEST_F(ServiceViewTest, UnreadableFileWithoutFallbackGivesTheFallbackError) {
  fs::create_directory(config());
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().text().starts_with("open " + fallback().string() + ": ")) << read.error().text();
  EXPECT_TRUE(base::is(read.error(), base::Kind::NotExist));
}

TEST_F(ServiceViewTest, DecodingStartsFromItsOwnDefaults) {
  ASSERT_TRUE(platform::setEnv("ZRK_SkipUpdate", "true"));
  ASSERT_TRUE(platform::setEnv("ZRK_UseLocalIdp", "true"));
  writeFile(config(), R"({"frontendport": 22220, "DevSettings": {"ZRK_SkipUpdate": "false"}, "Fremd": 1})");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)->Record(), (ShellRecord{
                                   .FrontendPort = 22220,
                                   .FrontendTLSPort = 22225,
                                   .BackendTimeoutSeconds = 600,
                                   .DevSettings = {{"ZRK_SkipUpdate", "false"}, {"ZRK_UseLocalIdp", "true"}},
                               }));
}

TEST_F(ServiceViewTest, MalformedFilesGiveTheDecodingError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"BackendPort": 65536})",
       "could not unmarshal JSON: json: cannot unmarshal number 65536 into field ShellConfiguration.BackendPort of type uint16"},
      {std::string(200, '['), "could not unmarshal JSON: JSON nesting deeper than 64 levels"},
      {"\"text\"", "could not unmarshal JSON: json: cannot unmarshal string into value of type ShellConfiguration"},
  };
  for (const auto& [content, error] : cases) {
    writeFile(config(), content);
    auto read = ShellConfiguration::FromFile(config());
    ASSERT_FALSE(read) << content;
    EXPECT_EQ(read.error().text(), error);
  }
}

TEST_F(ServiceViewTest, ToFileWritesInServiceOrderAndReplacesTheFile) {
  writeFile(config(), R"({"AppInstallPath": "C:\\ZRK", "LogLevel": 2, "DisableInternalHTTPS": false})");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read);
  auto written = (*read)->ToFile();
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(readFile(config()),
            "{\n"
            "\t\"AppInstallPath\": \"C:\\\\ZRK\",\n"
            "\t\"FrontendPort\": 0,\n"
            "\t\"FrontendTLSPort\": 22225,\n"
            "\t\"BackendPort\": 0,\n"
            "\t\"BackendTimeoutSeconds\": 600,\n"
            "\t\"LogLevel\": 2,\n"
            "\t\"LogDirectory\": \"\",\n"
            "\t\"DatabaseDirectory\": \"\",\n"
            "\t\"ServiceMetaInfos\": [],\n"
            "\t\"IstTestsystem\": false,\n"
            "\t\"TelemetryEndDate\": \"\",\n"
            "\t\"ProxyURL\": \"\"\n"
            "}");
  EXPECT_FALSE(fs::exists(fallback()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
#ifndef _WIN32
  EXPECT_EQ(fs::status(config()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
}

TEST_F(ServiceViewTest, FailedFallbackWriteLeavesTheFileAlone) {
  writeFile(config(), R"({"AppInstallPath": "alt"})");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read);
  fs::create_directory(fallback());  // the fallback cannot be written
  writeFile(fallback() / "keep", "");
  auto written = (*read)->ToFile();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text().starts_with("konnte Fallback-Datei nicht schreiben '" + fallback().string() + "': "))
      << written.error().text();
  EXPECT_EQ(readFile(config()), R"({"AppInstallPath": "alt"})");
}

TEST_F(ServiceViewTest, FailedRenameIsReported) {
  writeFile(config(), "{}");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read);
  fs::remove(config());
  fs::create_directory(config());
  writeFile(config() / "inhalt", "");  // a folder that a file cannot replace
  auto written = (*read)->ToFile();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text().starts_with("konnte die Fallback-Datei nicht in Standarddatei umbenennen: rename "))
      << written.error().text();
}

TEST_F(ServiceViewTest, WithoutAFileToFileWritesIntoTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  ShellConfiguration configuration(ShellRecord{.InstallPath = "hier"});
  auto written = configuration.ToFile();
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_NE(readFile(config()).find("\"AppInstallPath\": \"hier\""), std::string::npos);
}

TEST_F(ServiceViewTest, DefaultToFileHandlerSavesTheRecord) {
  writeFile(config(), "{}");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read);
  auto& configuration = **read;
  int replaced = 0;
  configuration.ToFileHandler = [&]() -> base::Result<void> {
    ++replaced;
    return {};
  };
  configuration.Update([](ShellRecord& r) { r.InstallPath = "neu"; });
  ASSERT_TRUE(configuration.ToFileHandler());
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(readFile(config()), "{}");
  configuration.SetDefaultToFileHandler();
  ASSERT_TRUE(configuration.ToFileHandler());
  EXPECT_NE(readFile(config()).find("\"AppInstallPath\": \"neu\""), std::string::npos);
}

TEST_F(ServiceViewTest, ReadersAndWritersShareTheRecordSafely) {
  writeFile(config(), R"({"AppInstallPath": "a"})");
  auto read = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(read);
  auto& configuration = **read;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string path = configuration.GetAppInstallPath();
        if (path != "a" && path != std::string(1000, 'b')) ++unexpected;
      }
    });
  }
  int failedWrites = 0;
  for (int i = 0; i < 50; ++i) {
    configuration.Update([i](ShellRecord& r) { r.InstallPath = i % 2 ? "a" : std::string(1000, 'b'); });
    if (!configuration.ToFile()) ++failedWrites;
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(unexpected, 0);
  auto reread = ShellConfiguration::FromFile(config());
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->GetAppInstallPath(), "a");
}

}  // namespace
}  // namespace zrk::config::shell
