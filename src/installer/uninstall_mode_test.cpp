#include "installer/uninstall_mode.h"

#include <gtest/gtest.h>

#include "global/utf8_path.h"
#include "installer/purge_script.h"
#include "installer/test_installation.h"

namespace zrk::installer {
namespace {

using testing::Message;
using zrk::testing::readFile;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

std::string text(const fs::path& path) { return global::utf8Of(path); }

constexpr bool kWindows = fs::path::preferred_separator == '\\';

class UninstallTest : public testing::InstallationTest {
 protected:
  fs::path script() const { return temp / (kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName); }
  std::vector<std::string> lines() const { return mh->texts("line"); }
  // The start of the script: "cmd /c <script>" on Windows, "/bin/sh <script>" on the host,
  // in the temporary folder.
  testing::DetachedStart purgeStart() const {
    return kWindows ? testing::DetachedStart{platform::process::systemProgram("cmd"), {"/c", text(script())}, temp}
                    : testing::DetachedStart{"/bin/sh", {text(script())}, temp};
  }
  const std::string kDone = "Die Deinstallation des ZRKs war erfolgreich.";
  const std::string kCleaning =
      "Konfigurations- und Installationsdateien werden noch aufgeräumt. Dies kann einige Sekunden dauern.";
};

TEST_F(UninstallTest, RemovesServiceAndEntryAndStartsThePurgeOfTheConfiguredFolder) {
  const fs::path folder = dir / "Praxis" / "ZRK";
  earlierInstallation(/*running=*/true, folder);
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");
  EXPECT_FALSE(services.serviceExists);
  EXPECT_FALSE(services.entry);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"uninstall QuenzVeltrana", "remove entry"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
  ASSERT_TRUE(fs::exists(script()));
  const std::string expected = kWindows ? FixEncoding(windowsPurgeLine(text(folder))) : posixPurgeScript(text(folder));
  EXPECT_EQ(readFile(script()), expected);
  EXPECT_EQ(detached, std::vector<testing::DetachedStart>{purgeStart()});
  // The purge waits about ten seconds; until then the folder and the configuration stay.
  EXPECT_TRUE(fs::exists(folder / "zrk.exe"));
  EXPECT_TRUE(fs::exists(configDir / "zrk_config.json"));
}

TEST_F(UninstallTest, WithoutAnEntryTheServiceIsLeftAloneAndTheDefaultFolderIsPurged) {
  services.serviceExists = true;
  writeFile(installDir / "zrk.exe", "");
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(services.serviceExists);
  auto shown = lines();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_TRUE(shown[1].starts_with("Es ist ein Fehler beim Ermitteln der Konfiguration aufgetreten: ")) << shown[1];
  EXPECT_NE(readFile(script()).find(text(installDir)), std::string::npos);
  EXPECT_EQ(detached, std::vector<testing::DetachedStart>{purgeStart()});
  EXPECT_EQ(RemoveZRK(*inst).has_value(), true);
}

TEST_F(UninstallTest, APurgeThatCannotBeStartedIsShownAndTheUninstallationSucceeds) {
  earlierInstallation(/*running=*/false);
  services.failures = {{"start detached", base::Error("start cmd: Das System kann die Datei nicht finden.")}};
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0);
  EXPECT_FALSE(services.entry);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Das ZRK wird deinstalliert...",
                         "Bei der Deinstallation ist ein Fehler aufgetreten: start cmd: Das System kann die Datei "
                         "nicht finden.",
                         kDone, kCleaning}));
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
}

TEST_F(UninstallTest, RemovalErrorsEndWith16AndKeepTheFolder) {
  struct Case {
    std::string failing;
    std::string error;
    bool serviceGone;
  };
  const Case cases[] = {
      {"uninstall", "konnte den Service QuenzVeltrana nicht deinstallieren: DeleteService: Zugriff verweigert", false},
      {"remove entry", "DeleteService: Zugriff verweigert", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    freshMachine();
    earlierInstallation(/*running=*/false);
    services.failures = {{c.failing, base::Error("DeleteService: Zugriff verweigert")}};
    auto outcome = uninstallZRK(*inst, {});
    EXPECT_EQ(outcome.code, 16);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->text(), c.error);
    EXPECT_EQ(!services.serviceExists, c.serviceGone);
    EXPECT_FALSE(fs::exists(script()));
    EXPECT_TRUE(detached.empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"Das ZRK wird deinstalliert..."});
  }
}

TEST_F(UninstallTest, AFolderTextThatWouldChangeTheScriptIsNotPurged) {
  const fs::path folder = dir / "ZRK %PATH% & rmdir x";
  earlierInstallation(/*running=*/false, folder);
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0);
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_TRUE(detached.empty());
  EXPECT_TRUE(fs::exists(folder / "zrk.exe"));
  auto shown = lines();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[1], "Bei der Deinstallation ist ein Fehler aufgetreten: der Installationsordner '" + text(folder) +
                          "' enthält das Zeichen '%', das im Löschskript nicht sicher ist");
  EXPECT_EQ(shown[2], kDone);
}

TEST_F(UninstallTest, AConfiguredFolderThatIsNotTheSuitesIsNotPurged) {
  const fs::path folder = dir / "Praxisdaten";
  earlierInstallation(/*running=*/false, folder);
  fs::remove(folder / "zrk.exe");
  writeFile(folder / "patients.db", "data");
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0);
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_TRUE(lines()[1].starts_with("Bei der Deinstallation ist ein Fehler aufgetreten: der Installationsordner wird "
                                     "nicht gelöscht: '" + text(folder) + "' ist nicht leer und enthält keine ZRK-Installation"))
      << lines()[1];
  EXPECT_EQ(readFile(folder / "patients.db"), "data");
}

TEST_F(UninstallTest, ASecondUninstallRemovesNothingAndStartsAnotherPurge) {
  earlierInstallation(/*running=*/false);
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  fs::remove(script());
  services.calls.clear();
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_TRUE(services.calls.empty());
  EXPECT_TRUE(fs::exists(script()));
  EXPECT_EQ(detached.size(), 2u);
}

}  // namespace
}  // namespace zrk::installer
