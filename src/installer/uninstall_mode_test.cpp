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
  // The folders beside `folder` renamed for a purge.
  static std::vector<fs::path> purgeNames(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.parent_path(), ec)) {
      if (isPurgeNameOf(entry.path(), folder)) names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The start of the script for `targets`: "cmd /d /c .\purgezrk.bat" on Windows, "/bin/sh
  // <script>" on the host, in the temporary folder, the folders in the environment.
  testing::DetachedStart purgeStart(const PurgeTargets& targets) const {
    auto environment = purgeEnvironment(targets, purgeDelay());
    return kWindows ? testing::DetachedStart{platform::process::systemProgram("cmd"), {"/d", "/c", ".\\purgezrk.bat"},
                                             temp, environment}
                    : testing::DetachedStart{"/bin/sh", {text(script())}, temp, environment};
  }
  // The folders handed to the purge started last.
  std::vector<fs::path> purged() const {
    std::vector<fs::path> folders;
    if (detached.empty()) return folders;
    for (const auto& [name, value] : detached.back().environment) {
      if (name.starts_with("ZRK_PURGE_") && name != "ZRK_PURGE_WAIT" && !name.starts_with("ZRK_PURGE_PARENT") &&
          !value.empty()) {
        folders.push_back(global::pathOfUtf8(value));
      }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
  }
  const std::string kDone = "Die Deinstallation des ZRKs war erfolgreich.";
  const std::string kCleaning =
      "Konfigurations- und Installationsdateien werden noch aufgeräumt. Dies kann einige Sekunden dauern.";
};

TEST_F(UninstallTest, RemovesServiceAndEntryAndPurgesTheConfiguredFolderUnderANameOfItsOwn) {
  const fs::path folder = dir / "Praxis" / "ZRK";
  earlierInstallation(/*running=*/true, folder);
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");
  EXPECT_FALSE(services.serviceExists);
  EXPECT_FALSE(services.entry);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"query QuenzVeltrana", "uninstall QuenzVeltrana", "remove entry",
                                                      "query QuenzVeltrana"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
  // The folder is renamed at once: an installation started now into the same folder is not
  // what the script deletes.
  EXPECT_FALSE(fs::exists(folder));
  const auto renamed = purgeNames(folder);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(readFile(renamed[0] / "zrk.exe"), "old shell");
  EXPECT_EQ(readFile(script()), purgeScriptText(purgeScriptShell()));
  EXPECT_EQ(detached, std::vector<testing::DetachedStart>{purgeStart({renamed, folder.parent_path()})});
  EXPECT_TRUE(fs::exists(configDir / "zrk_config.json"));
}

// What the machine may hold of the suite, and what one uninstallation leaves of it.
TEST_F(UninstallTest, EveryLeftoverOfServiceAndEntryEndsWithBothGoneOrIsLeftAlone) {
  struct Case {
    std::string name;
    bool entry;
    bool service;
    std::string executable;  // of the service; "ours": the installation folder's zrk.exe
    bool queryFails;
    int code;
    std::string error;  // of a refusal: the start of its text
  };
  const Case cases[] = {
      {"service and entry", true, true, "ours", false, 0, ""},
      {"the entry alone (the service was removed by a replace that stopped)", true, false, "", false, 0, ""},
      {"our service alone (its entry was never written, or deleted by hand)", false, true, "ours", false, 0, ""},
      {"neither", false, false, "", false, 0, ""},
      {"a service of the name that starts another program", true, true, "/opt/other/zrk.exe", false, 16,
       "Der Dienst QuenzVeltrana gehört nicht zu dieser ZRK-Installation: er startet '/opt/other/zrk.exe'."},
      {"a service whose state cannot be read", true, true, "ours", true, 16,
       "Der Zustand des Dienstes QuenzVeltrana konnte nicht festgestellt werden: sc query: exit status 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshMachine();
    earlierInstallation(/*running=*/true);
    if (!c.entry) services.entry.reset();
    services.serviceExists = c.service;
    services.serviceExecutable = c.executable == "ours" ? (installDir / "zrk.exe").string() : c.executable;
    services.queryFails = c.queryFails;
    auto outcome = uninstallZRK(*inst, {});
    EXPECT_EQ(outcome.code, c.code) << (outcome.error ? outcome.error->text() : "");
    if (c.code == 0) {
      EXPECT_FALSE(services.serviceExists);
      EXPECT_FALSE(services.entry);
      EXPECT_FALSE(fs::exists(installDir));
      EXPECT_EQ(purged(), purgeNames(installDir));
      continue;
    }
    // Refused before anything was changed.
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->text().starts_with(c.error)) << outcome.error->text();
    EXPECT_TRUE(services.serviceExists);
    EXPECT_EQ(services.entry.has_value(), c.entry);
    EXPECT_EQ(readFile(installDir / "zrk.exe"), "old shell");
    EXPECT_TRUE(detached.empty());
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "uninstall QuenzVeltrana"), 0);
  }
}

TEST_F(UninstallTest, AServiceThatIsStillThereAfterItsRemovalIsNoSuccess) {
  earlierInstallation(/*running=*/false);
  auto handler = services.handler();
  handler.UninstallShellService = [](const fs::path&, std::string_view) -> base::Result<void> { return {}; };
  inst->Svc = std::make_shared<service::ServiceHandler>(handler);
  auto outcome = uninstallZRK(*inst, {});
  EXPECT_EQ(outcome.code, 16);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "konnte den Service QuenzVeltrana nicht deinstallieren: der Dienst besteht weiterhin");
  EXPECT_TRUE(detached.empty());
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
}

TEST_F(UninstallTest, APurgeThatCannotBeStartedIsShownAndTheNextUninstallationPurgesWhatItLeft) {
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
  const auto left = purgeNames(installDir);
  ASSERT_EQ(left.size(), 1u);
  services.failures.clear();
  nextRun();
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_EQ(purged(), left);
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
    EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
    EXPECT_EQ(lines(), std::vector<std::string>{"Das ZRK wird deinstalliert..."});
  }
}

// The folder's name reaches the script as data only, whatever characters it holds.
TEST_F(UninstallTest, AFolderWithCharactersTheInterpreterTreatsSpeciallyIsPurged) {
  const fs::path folder = dir.path() / global::pathOfUtf8("ZRK %PATH% & rmdir x ^ !OS! (Ärzte)");
  earlierInstallation(/*running=*/false, folder);
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0);
  const auto renamed = purgeNames(folder);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_TRUE(text(renamed[0].filename()).starts_with("ZRK %PATH% & rmdir x ^ !OS! (Ärzte).zrk-purge-"));
  EXPECT_EQ(purged(), renamed);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
}

TEST_F(UninstallTest, AConfiguredFolderThatIsNotTheSuitesIsNotPurged) {
  const fs::path folder = dir / "Praxisdaten";
  earlierInstallation(/*running=*/false, folder);
  fs::remove(folder / "zrk.exe");
  writeFile(folder / "patients.db", "data");
  auto outcome = uninstallZRK(*inst, {});
  ASSERT_EQ(outcome.code, 0);
  EXPECT_FALSE(fs::exists(script()));
  EXPECT_EQ(lines()[1], "Bei der Deinstallation ist ein Fehler aufgetreten: der Installationsordner wird nicht "
                        "gelöscht: '" + text(folder) + "' ist nicht leer und enthält keine ZRK-Installation");
  EXPECT_EQ(readFile(folder / "patients.db"), "data");
  EXPECT_TRUE(purgeNames(folder).empty());
}

TEST_F(UninstallTest, TheEarlierInstallationSetAsideByAReplaceIsPurgedToo) {
  earlierInstallation(/*running=*/true);
  fs::path setAside = installDir;
  setAside += ".zrk-previous";
  writeFile(setAside / "zrk.exe", "older shell");
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_FALSE(fs::exists(setAside));
  EXPECT_FALSE(fs::exists(installDir));
  const auto renamed = purgeNames(installDir);
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(purged(), renamed);
}

// Files of the just-stopped service may be held for a moment: the rename is tried again; a
// folder that stays held is reported, kept under its name and purged by a later uninstallation.
TEST_F(UninstallTest, AFolderThatIsHeldIsRenamedOnceItIsReleased) {
  for (int refusals : {3, 1000}) {
    SCOPED_TRACE(refusals);
    freshMachine();
    earlierInstallation(/*running=*/true);
    int left = refusals;
    inst->IOHandler.Rename = [&, rename = inst->IOHandler.Rename](const fs::path& from, const fs::path& to) {
      if (left-- > 0) return base::Result<void>(base::fail(base::Error("rename: Zugriff verweigert")));
      return rename(from, to);
    };
    ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
    EXPECT_FALSE(services.entry);
    if (refusals == 3) {
      EXPECT_EQ(sleeps.size(), 3u);
      EXPECT_EQ(purged(), purgeNames(installDir));
      EXPECT_FALSE(fs::exists(installDir));
    } else {
      EXPECT_TRUE(detached.empty());
      EXPECT_EQ(readFile(installDir / "zrk.exe"), "old shell");
      EXPECT_TRUE(lines()[1].starts_with("Bei der Deinstallation ist ein Fehler aufgetreten: der Ordner '" +
                                         text(installDir) + "' konnte nicht zum Löschen umbenannt werden: "))
          << lines()[1];
    }
  }
}

TEST_F(UninstallTest, ASecondUninstallRemovesNothingAndStartsAnotherPurge) {
  earlierInstallation(/*running=*/false);
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  fs::remove(script());
  services.calls.clear();
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"query QuenzVeltrana", "query QuenzVeltrana"}));
  EXPECT_TRUE(fs::exists(script()));
  EXPECT_EQ(detached.size(), 2u);
}

}  // namespace
}  // namespace zrk::installer
