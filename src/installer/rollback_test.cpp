/*
 * Runs the replacement steps on the fixture's simulated machine, breaks them off at a chosen point
 * and checks what undoing, discarding or uninstalling then leaves behind. A test writes an earlier
 * installation and keeps a snapshot of its files, sets what preparation would have reported, and
 * lets the steps set the old files aside before new ones are written. The function under test then
 * works from the record and the names on disk, and its result is compared with the snapshot, the
 * simulated service and entry, and the console messages. A second start of the installer is played
 * by nextRun(), prepare() and found(), in that order.
 */
#include "installer/rollback.h"

#include <map>

#include <gtest/gtest.h>

#include "global/utf8_path.h"
#include "installer/install_mode.h"
#include "installer/test_installation.h"
#include "installer/uninstall_mode.h"

namespace zrk::installer {
namespace {

using zrk::testing::readFile;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using testing::text;

// Every file below `folder` with its content, by relative path.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // A missing folder gives an empty map, just as an empty folder does, so tests that care about
  // the difference also ask fs::exists.
  std::map<std::string, std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto relative = fs::relative(entry.path(), folder).generic_string();
    // Folders get an entry of their own, so that an empty folder left behind makes two trees
    // differ too.
    files[relative] = entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
  }
  return files;
}

// Compared with the whole message, so a new wording in restoreEarlierInstallation has to be
// repeated here.
const std::string kRestored = "Die vorherige Installation wurde wiederhergestellt und läuft wieder.";

// Every test starts with installDir as its target. earlier() has to run before any replacement
// step, because the snapshots must show the old files while they are still in place.
class RollbackTest : public testing::InstallationTest {
 protected:
  // Tests call prepare() again for another target, and after nextRun() or freshMachine().
  RollbackTest() { prepare(); }

  // An earlier installation in `folder` (running), with its configuration and "Update".
  void earlier(const fs::path& folder) {
    earlierInstallation(true, folder);
    // One file in a subfolder, one at the top, the schema and an update file: together they cover
    // both the folders that are renamed aside and a file that is copied aside.
    writeFile(folder / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe", "old drx");
    writeFile(folder / "integrity.json", "old integrity");
    writeFile(configDir / "zrk_config.schema.json", "old schema");
    writeFile(configDir / "Update" / "zrk.exe.tar", "old update");
    // Taken after the last write and before a record exists. An equal tree of configDir after a
    // restore therefore also proves that the record and the set-aside copies in that folder are
    // gone.
    before = tree(folder);
    configBefore = tree(configDir);
  }

  void prepare(const fs::path& target = {}) {
    inst->ShellConfiguration.InstallPath = text(target.empty() ? installDir : target);
  }

  // What preparation finds of the earlier installation in `folder`.
  void found(const fs::path& folder) {
    // Set by hand, since the real preparation does not run here. The display path names the
    // earlier folder and may differ from InstallPath, the target of the new installation.
    inst->HasShellInstallation = true;
    inst->ShellStatus = ServiceStatus::Running;
    inst->ShellDisplayInstallationPath = text(folder);
  }

  // The replacement's steps up to the set-aside, then what the new payload writes.
  void replaceUpToTheFailure(const fs::path& target) {
    // The order is that of a real run: stop the service, remove it, then let cleanInstallFolder
    // set the old files aside. The ASSERT_ macros require a function that returns void.
    ASSERT_EQ(stopShellService(*inst, {}).code, 0);
    ASSERT_EQ(uninstallShellService(*inst, {}).code, 0);
    auto cleaned = cleanInstallFolder(*inst, {});
    ASSERT_EQ(cleaned.code, 0) << (cleaned.error ? cleaned.error->text() : "");
    // Written only after the set-aside, or these files would end up in the copy of the earlier
    // installation. They overwrite the configuration and leave half-unpacked staging folders, so a
    // restore has to remove new content as well as bring the old back.
    writeFile(configDir / "zrk_config.json", "new config");
    writeFile(configDir / "zrk_config.schema.json", "new schema");
    writeFile(target / "zrk.exe", "new shell");
    writeFile(target / "GUI.tar.zrk-staging" / "GUI" / "a.js.zrk-part", "half");
    writeFile(target / "Update.zrk-staging" / "DRX.tar", "staged");
    writeFile(configDir / "Update" / "DRX.tar", "new update");
  }

  std::map<std::string, std::string> before, configBefore;
};

// Old and new installation share one folder here, so the restore must clear the new content from
// the very name the old folder is renamed back to.
TEST_F(RollbackTest, AFailedReplacementPutsTheEarlierInstallationBackAndStartsItsService) {
  earlier(installDir);
  found(installDir);
  replaceUpToTheFailure(installDir);
  // Checks the state in between: without a set-aside folder and a removed service the restore
  // would have nothing to prove.
  EXPECT_TRUE(fs::exists(setAsideNameOf(installDir)));
  EXPECT_FALSE(services.serviceExists);

  restoreEarlierInstallation(*inst);
  EXPECT_EQ(tree(installDir), before);
  EXPECT_EQ(tree(configDir), configBefore);
  EXPECT_FALSE(fs::exists(setAsideNameOf(installDir)));
  EXPECT_TRUE(services.serviceRunning);
  // The entry is written last, after the service calls of the restore.
  EXPECT_EQ(services.calls.back(), "add entry");
  // Searched for in the whole list, as other service calls come before and after it. The command
  // names the program in the earlier folder without its extension.
  EXPECT_NE(std::find(services.calls.begin(), services.calls.end(),
                      "install " + (installDir / "zrk").generic_string() + " QuenzVeltrana"),
            services.calls.end());
  ASSERT_TRUE(services.entry);
  EXPECT_EQ(services.entry->DisplayIcon, text(installDir / "zrk.exe"));
  EXPECT_TRUE(mh->shown("info", kRestored));
}

TEST_F(RollbackTest, AnotherInstallationFolderIsRemovedAndTheEarlierOneComesBack) {
  const fs::path elsewhere = programFiles / "Neu";
  earlier(installDir);
  found(installDir);
  prepare(elsewhere);
  fs::create_directories(elsewhere);  // as preparation leaves a folder given with -installPath
  replaceUpToTheFailure(elsewhere);
  // The old folder was renamed aside and the new files went elsewhere, so nothing has taken its
  // name.
  EXPECT_FALSE(fs::exists(installDir));

  restoreEarlierInstallation(*inst);
  EXPECT_EQ(tree(installDir), before);
  // The target goes although it was there before the steps ran: preparation had made it, and it
  // held nothing of the user's.
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(services.entry->DisplayIcon, text(installDir / "zrk.exe"));
}

TEST_F(RollbackTest, ACompletedReplacementDiscardsWhatWasSetAside) {
  earlier(installDir);
  found(installDir);
  replaceUpToTheFailure(installDir);
  ASSERT_TRUE(discardSetAside(*inst));
  // The discard name is in the list because the copies are renamed to it before they are deleted;
  // a leftover there would mean the deletion did not finish.
  for (const auto& name : {setAsideNameOf(installDir), discardNameOf(installDir), setAsideNameOf(configDir / "Update"),
                           setAsideNameOf(configDir / "zrk_config.json"), configDir / "zrk_rollback.json"}) {
    EXPECT_FALSE(fs::exists(name)) << name;
  }
  EXPECT_EQ(readFile(configDir / "zrk_config.json"), "new config");
  // Nothing is left to undo.
  restoreEarlierInstallation(*inst);
  // Without a record the call touches no file and prints no message, not even that of a fresh
  // installation.
  EXPECT_EQ(readFile(installDir / "zrk.exe"), "new shell");
  EXPECT_TRUE(mh->texts("info").empty());
}

// found() is not called, so no earlier installation is known, and undoing means removing whatever
// the run has made.
TEST_F(RollbackTest, AFailedFreshInstallationLeavesNothingOfItself) {
  prepare();
  auto cleaned = cleanInstallFolder(*inst, {});
  ASSERT_EQ(cleaned.code, 0);
  writeFile(installDir / "Update.zrk-staging" / "DRX.tar", std::string(1000, 'x'));
  writeFile(installDir / "zrk.exe", "new");
  writeFile(configDir / "zrk_config.json", "new config");
  writeFile(configDir / "Update" / "DRX.tar", "new");
  // Killed after writing the entry: the next run, which failed, had removed the service.
  noteServiceChange(*inst);
  // There is no earlier entry to write back, so undoing the noted change has to remove this one.
  services.entry = service::AppsAndFeaturesConfig{};

  restoreEarlierInstallation(*inst);
  EXPECT_FALSE(fs::exists(installDir));
  EXPECT_FALSE(fs::exists(configDir / "zrk_config.json"));
  EXPECT_FALSE(fs::exists(configDir / "Update"));
  EXPECT_FALSE(services.entry);
  EXPECT_TRUE(mh->shown("info", "Die Dateien der abgebrochenen Installation wurden entfernt."));
}

// The states a killed replacement can leave, each taken up by the next run: one that fails
// restores the earlier installation, one that completes discards it.
TEST_F(RollbackTest, TheNextRunAfterAKilledReplacementRestoresOrDiscards) {
  // The steps add up: with 3, the stop, the uninstallation and the set-aside have all run, because
  // the checks below use >=.
  struct Case {
    std::string label;
    int stepsDone;  // 1: stop, 2: uninstall, 3: set aside, 4: new files written
  };
  const Case cases[] = {{"killed after the stop", 1}, {"killed after removing the service", 2},
                        {"killed after setting aside", 3}, {"killed while unpacking", 4}};
  for (bool completes : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label + (completes ? ", next run completes" : ", next run fails"));
      // Each of the eight combinations needs its own start, free of the files, record and service
      // of the one before.
      freshMachine();
      prepare();
      earlier(installDir);
      found(installDir);
      if (c.stepsDone >= 1) {
        EXPECT_EQ(stopShellService(*inst, {}).code, 0);
      }
      if (c.stepsDone >= 2) {
        EXPECT_EQ(uninstallShellService(*inst, {}).code, 0);
      }
      if (c.stepsDone >= 3) {
        EXPECT_EQ(cleanInstallFolder(*inst, {}).code, 0);
      }
      if (c.stepsDone >= 4) {
        writeFile(installDir / "DRX.tar.zrk-staging" / "x", "half");
        // Differs from the saved configuration, so a restore that kept the file it finds, or a
        // second set-aside that copied this one over the first copy, would fail the comparison
        // with configBefore.
        writeFile(configDir / "zrk_config.json", "{\"AppInstallPath\": \"elsewhere\"}");
      }

      // The next run: preparation finds the entry; the service may be gone.
      nextRun();
      prepare();
      found(installDir);
      // Only the case killed after the stop still has a service, which is then removed by this
      // run. In the other three the status is Unknown and the removal is skipped.
      inst->ShellStatus = services.serviceExists ? ServiceStatus::InstalledStopped : ServiceStatus::Unknown;
      if (inst->ShellStatus != ServiceStatus::Unknown) {
        EXPECT_EQ(uninstallShellService(*inst, {}).code, 0);
      }
      // Where the earlier content is already aside, this second call must delete the half-written
      // files and leave the first copy alone.
      auto cleaned = cleanInstallFolder(*inst, {});
      ASSERT_EQ(cleaned.code, 0) << (cleaned.error ? cleaned.error->text() : "");
      // fs::is_empty throws for a missing path, so the folder must exist as well as be empty.
      EXPECT_TRUE(fs::is_empty(installDir));
      writeFile(installDir / "zrk.exe", "new shell");
      if (completes) {
        ASSERT_TRUE(discardSetAside(*inst));
        EXPECT_FALSE(fs::exists(setAsideNameOf(installDir)));
        EXPECT_FALSE(fs::exists(configDir / "zrk_rollback.json"));
      } else {
        restoreEarlierInstallation(*inst);
        EXPECT_EQ(tree(installDir), before);
        EXPECT_EQ(tree(configDir), configBefore);
        // Holds even where the killed run had removed the service and this run never saw it: the
        // knowledge of it comes from the record.
        EXPECT_TRUE(services.serviceRunning);
        EXPECT_TRUE(mh->shown("info", kRestored));
      }
    }
  }
}

TEST_F(RollbackTest, ARunKilledWhileDiscardingIsFinishedByTheNext) {
  earlier(installDir);
  found(installDir);
  replaceUpToTheFailure(installDir);
  // As the discarding leaves it when killed: the copy renamed, half of it deleted.
  ASSERT_TRUE(discardSetAside(*inst));
  // Rebuilt by hand, as the real discarding has just deleted the record. "completed" is what makes
  // the next run discard rather than restore; dump() quotes the path and escapes its backslashes.
  writeFile(configDir / "zrk_rollback.json",
            "{\"completed\": true, \"folders\": [{\"path\": " + nlohmann::json(text(installDir)).dump() +
                ", \"existed\": true}], \"files\": [], \"serviceFolder\": \"\", \"serviceChanged\": true}");
  writeFile(discardNameOf(installDir) / "KTS" / "half.dll", "half");

  nextRun();
  prepare();
  found(installDir);
  // Finishes the completed record first, which deletes the half copy, and then starts a record for
  // the new run.
  ASSERT_TRUE(beginReplacement(*inst));
  EXPECT_FALSE(fs::exists(discardNameOf(installDir)));
  // A failure now has only the completed installation to set aside and put back.
  ASSERT_EQ(cleanInstallFolder(*inst, {}).code, 0);
  restoreEarlierInstallation(*inst);
  // "new shell" is now the earlier installation; the old one was given up when its replacement
  // completed.
  EXPECT_EQ(readFile(installDir / "zrk.exe"), "new shell");
}

TEST_F(RollbackTest, ARestoreThatFailsSaysWhereTheEarlierInstallationIsAndKeepsTheRecord) {
  earlier(installDir);
  found(installDir);
  replaceUpToTheFailure(installDir);
  auto realRename = inst->IOHandler.Rename;
  // Refuses only the rename that brings the installation folder back; all other renames still
  // work.
  inst->IOHandler.Rename = [&](const fs::path& from, const fs::path& to) -> base::Result<void> {
    if (from == setAsideNameOf(installDir)) return base::fail(base::Error("rename: Zugriff verweigert"));
    return realRename(from, to);
  };
  restoreEarlierInstallation(*inst);
  // The messages come in a fixed order: the cause, where the files are now, and what to do.
  EXPECT_EQ(mh->texts("error"),
            (std::vector<std::string>{
                "Die vorherige Installation konnte nicht vollständig wiederhergestellt werden: rename: Zugriff verweigert",
                "Ihre Dateien liegen noch in:\n- " + text(setAsideNameOf(installDir)),
                "Bitte starten Sie den Installer erneut: er stellt die vorherige Installation wieder her oder schließt "
                "die neue ab. Gelingt das nicht, wenden Sie sich an den Support."}));
  // Counts the waits recorded in this test up to here, so a change to the file retry shows in this
  // number.
  EXPECT_EQ(sleeps.size(), 16u);
  // The record has to outlive the failure, since the second call below works from it.
  EXPECT_TRUE(fs::exists(configDir / "zrk_rollback.json"));

  // The next try puts it back.
  inst->IOHandler.Rename = realRename;
  restoreEarlierInstallation(*inst);
  EXPECT_EQ(tree(installDir), before);
  EXPECT_TRUE(services.serviceRunning);
}

TEST_F(RollbackTest, AnUninstallationRemovesWhatWasSetAside) {
  earlier(installDir);
  found(installDir);
  replaceUpToTheFailure(installDir);
  // A replacement broken off before its discarding has no such folder, so it is added to cover
  // that name too.
  writeFile(discardNameOf(installDir) / "old", "x");
  ASSERT_TRUE(removeSetAside(installDir, configDir, inst->IOHandler));
  for (const auto& name : {discardNameOf(installDir), setAsideNameOf(configDir / "Update"),
                           setAsideNameOf(configDir / "zrk_config.json"), configDir / "zrk_rollback.json"}) {
    EXPECT_FALSE(fs::exists(name)) << name;
  }
  // The folder's own set-aside copy is the purge's, with the folder.
  EXPECT_TRUE(fs::exists(setAsideNameOf(installDir)));

  // An uninstallation after a killed replacement (its new service already created).
  nextRun();
  prepare();
  found(installDir);
  // The steps below stop and remove a service, so one has to be there again.
  services.serviceExists = services.serviceRunning = true;
  replaceUpToTheFailure(installDir);
  services.serviceExists = true;
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  // Unlike removeSetAside alone, the full uninstallation also purges the set-aside copy of the
  // installation folder.
  EXPECT_FALSE(fs::exists(setAsideNameOf(installDir)));
  EXPECT_FALSE(fs::exists(setAsideNameOf(configDir / "Update")));
  EXPECT_FALSE(fs::exists(configDir / "zrk_rollback.json"));
}

}  // namespace
}  // namespace zrk::installer
