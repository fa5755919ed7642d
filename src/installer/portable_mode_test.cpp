#include "installer/portable_mode.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "console/console.h"
#include "global/io_handler.h"
#include "installer/installation.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

namespace fs = std::filesystem;
using zrk::testing::readFile;
using zrk::testing::writeFile;

TEST(ShellEnvironment, SkipUpdateIsAlwaysTrueUnlessALaterSettingSaysOtherwise) {
  struct Case {
    std::string name;
    std::vector<std::string> own;
    behavior::DevSettings dev;
    std::vector<std::string> expected;
  } cases[] = {
      {"appended when missing", {"PATH=/bin"}, {}, {"PATH=/bin", "ZRK_SkipUpdate=true"}},
      {"environment's false is replaced in place", {"A=1", "ZRK_SkipUpdate=false", "B=2"}, {},
       {"A=1", "ZRK_SkipUpdate=true", "B=2"}},
      {"another letter case is a later true entry", {"zrk_skipupdate=false"}, {}, {"ZRK_SkipUpdate=true"}},
      {"a developer setting alone is replaced", {"A=1"}, {{"ZRK_SkipUpdate", "false"}},
       {"A=1", "ZRK_SkipUpdate=true"}},
      {"with both, the later developer setting wins", {"ZRK_SkipUpdate=x"}, {{"ZRK_SkipUpdate", "false"}},
       {"ZRK_SkipUpdate=false"}},
      {"developer settings follow the environment", {"ZRK_Maintenance=false"}, {{"ZRK_Maintenance", "true"}},
       {"ZRK_Maintenance=true", "ZRK_SkipUpdate=true"}},
      {"names without regard to case, last one wins", {"Path=/a", "PATH=/b"}, {}, {"PATH=/b", "ZRK_SkipUpdate=true"}},
  };
  for (const auto& c : cases) EXPECT_EQ(shellEnvironment(c.own, c.dev), c.expected) << c.name;
}

class PortableStepsTest : public zrk::testing::TempDirTest {
 protected:
  PortableStepsTest()
      : inst(true, console::New(true, out, out, nullptr), "2026-4-0108", nullptr, DefaultValues{}) {
    inst.IOHandler = global::DefaultIOHandler();
    // Temporary folders of this test only.
    inst.IOHandler.MkdirTemp = [this](const fs::path& parent, const std::string& pattern) -> base::Result<fs::path> {
      EXPECT_TRUE(parent.empty());
      EXPECT_EQ(pattern, "zrk-*");
      auto folder = dir / ("zrk-" + std::to_string(++made));
      fs::create_directories(folder);
      return folder;
    };
  }

  std::ostringstream out;
  Installation inst;
  int made = 0;
};

TEST_F(PortableStepsTest, TemporaryFolderBecomesTheExtractionFolder) {
  auto outcome = makeTemporaryFolder(inst);
  ASSERT_EQ(outcome.code, 0);
  EXPECT_EQ(inst.Args.ExtractPath, (dir / "zrk-1").string());
  EXPECT_NE(out.str().find("Die ZRK-Dateien befinden sich im Verzeichnis '" + (dir / "zrk-1").string() + "'"),
            std::string::npos)
      << out.str();

  inst.IOHandler.MkdirTemp = [](const fs::path&, const std::string&) -> base::Result<fs::path> {
    return base::fail(base::Error("kein Platz"));
  };
  outcome = makeTemporaryFolder(inst);
  EXPECT_EQ(outcome.code, 16);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "das Extraktionsverzeichnis konnte nicht angelegt werden: kein Platz");
}

TEST_F(PortableStepsTest, StartConfigurationTakesTheFirstFreePortSet) {
  ASSERT_EQ(makeTemporaryFolder(inst).code, 0);
  inst.Args.TelemetryEndDateRaw = "2026-12-31T23:59:59";
  inst.DefaultValues.IsTest = true;
  inst.DevSettings = {{"ZRK_Maintenance", "true"}};
  // The TLS port of the base set is taken (an installed suite's shell listens there).
  auto probe = [](std::string_view, config::PortNumber port) { return port == 22225; };
  auto outcome = writeStartConfiguration(inst, probe);
  ASSERT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");

  auto config = nlohmann::json::parse(readFile(dir / "zrk-1" / "zrk_config.json"));
  EXPECT_EQ(config["FrontendPort"], 22320);
  EXPECT_EQ(config["FrontendTLSPort"], 22325);
  EXPECT_EQ(config["BackendPort"], 22330);
  EXPECT_EQ(config["TelemetryEndDate"], "2026-12-31T23:59:59");
  EXPECT_EQ(config["IstTestsystem"], true);
  EXPECT_EQ(config["DevSettings"]["ZRK_Maintenance"], "true");
  ASSERT_EQ(config["ServiceMetaInfos"].size(), 4u);
  EXPECT_EQ(config["ServiceMetaInfos"][0]["Port"], 22340);
}

TEST_F(PortableStepsTest, NoFreePortSetEndsTheRun) {
  ASSERT_EQ(makeTemporaryFolder(inst).code, 0);
  auto outcome = writeStartConfiguration(inst, [](std::string_view, config::PortNumber) { return true; });
  EXPECT_EQ(outcome.code, 16);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(),
            "konnte keine passenden Satz freier Ports für den Test-Start finden: keinen offenen Satz Ports gefunden");
  EXPECT_TRUE(fs::is_empty(dir / "zrk-1"));
}

TEST_F(PortableStepsTest, ShellEndDecidesWhetherTheFolderStays) {
  struct Case {
    std::string name;
    base::Result<int> status;
    int code;
    std::string error;
    bool folderStays;
  };
  const Case cases[] = {
      {"ends with 0", 0, 0, "", false},
      {"ends with 3", 3, 16, "das QUENZ-Veltrana konnte nicht gestartet werden: Exit-Status 3", true},
      {"cannot start", base::fail(base::Error("not found")), 16,
       "das QUENZ-Veltrana konnte nicht gestartet werden: not found", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(makeTemporaryFolder(inst).code, 0);
    const fs::path folder = inst.Args.ExtractPath;
    writeFile(folder / "zrk_shell.log", "log");
    fs::path program;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    auto outcome = runPortableShell(inst, [&](const fs::path& p, const std::vector<std::string>& a,
                                              const std::vector<std::string>& e) {
      program = p;
      args = a;
      environment = e;
      return c.status;
    });
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.error ? outcome.error->text() : "", c.error);
    EXPECT_EQ(fs::exists(folder), c.folderStays);
    EXPECT_EQ(program, folder / "zrk.exe");
    EXPECT_EQ(args, (std::vector<std::string>{"-config", (folder / "zrk_config.json").string()}));
    EXPECT_NE(std::ranges::find(environment, "ZRK_SkipUpdate=true"), environment.end());
    if (c.folderStays) {
      EXPECT_NE(out.str().find("Die ZRK-Dateien bleiben zur Untersuchung im Verzeichnis '" + folder.string() + "'"),
                std::string::npos);
    }
  }
}

TEST_F(PortableStepsTest, FailedRemovalIsReported) {
  ASSERT_EQ(makeTemporaryFolder(inst).code, 0);
  inst.IOHandler.RemoveAll = [](const fs::path&) -> base::Result<void> { return base::fail(base::Error("busy")); };
  auto outcome = runPortableShell(inst, [](auto&&...) -> base::Result<int> { return 0; });
  EXPECT_EQ(outcome.code, 16);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "temporärer Ordner konnte nicht gelöscht werden: busy");
}

TEST_F(PortableStepsTest, RealShellSeesTheEnvironmentAndItsStatusCounts) {
  if (fs::path::preferred_separator != '/') GTEST_SKIP() << "runs a POSIX shell script";
  const auto script = dir / "shell.sh";
  writeFile(script, "#!/bin/sh\necho \"$ZRK_SkipUpdate $1\" > \"$(dirname \"$0\")/seen\"\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);
  auto status = runShellAttached(script, {"-config"}, {"ZRK_SkipUpdate=true"});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(readFile(dir / "seen"), "true -config\n");
}

}  // namespace
}  // namespace zrk::installer
