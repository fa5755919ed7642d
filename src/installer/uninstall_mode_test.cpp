#include "installer/uninstall_mode.h"

#include <gtest/gtest.h>

#include "global/utf8_path.h"
#include "installer/purge_script.h"
#include "installer/signature_steps.h"
#include "installer/test_installation.h"
#include "platform/self_path.h"

namespace zrk::installer {
namespace {

using testing::Message;
using zrk::testing::readFile;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

using testing::text;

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
  // What the purge started last does once its pause is over: it deletes its folders and then
  // their parent when it is empty.
  void runPurge() const {
    for (const auto& folder : purged()) fs::remove_all(folder);
    std::error_code ec;
    fs::remove(installDir.parent_path(), ec);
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
  EXPECT_TRUE(lines()[1].starts_with("Bei der Deinstallation ist ein Fehler aufgetreten: der Installationsordner wird "
                                     "nicht gelöscht: '" + text(folder) + "' ist nicht leer und enthält keine ZRK-Installation"))
      << lines()[1];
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

// Windows' rules for a running program, which the host does not have: a folder that holds the
// program's image, or is (or lies above) the process's current folder, cannot be renamed, nor
// can the image be deleted; the image itself can be moved within its volume while it runs.
class RunningProgramTest : public UninstallTest {
 protected:
  RunningProgramTest() { (void)platform::setCurrentFolder(dir.path()); }
  // The test process's current folder is changed by the cases; each test ends where it began.
  ~RunningProgramTest() override { (void)platform::setCurrentFolder(startFolder); }

  static bool atOrBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
    return !relative.empty() && *relative.begin() != "..";
  }
  static base::Result<void> inUse(const fs::path& path) {
    return base::fail(base::Error("MoveFileEx " + text(path) +
                                  ": Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess "
                                  "verwendet wird.", {base::Kind::PermissionDenied}));
  }

  // The installer runs from `program`; the file operations follow Windows' rules for it. The
  // program's own notion of its path stays the one it was started as, as on Windows.
  void runningFrom(const fs::path& program) {
    image = program;
    inst->SelfExecutablePath = [program]() -> base::Result<fs::path> { return program; };
    inst->IOHandler.Rename = [this, rename = inst->IOHandler.Rename](const fs::path& from, const fs::path& to) {
      auto current = platform::currentFolder();
      if ((from != image && atOrBelow(image, from)) || (current && atOrBelow(*current, from))) {
        return inUse(from);
      }
      auto renamed = rename(from, to);
      if (renamed && from == image) image = to;
      return renamed;
    };
    inst->IOHandler.RemoveAll = [this, removeAll = inst->IOHandler.RemoveAll](const fs::path& path) {
      if (atOrBelow(image, path)) return inUse(path);
      return removeAll(path);
    };
  }

  const fs::path startFolder = fs::current_path();
  fs::path image;  // where the running program's file is now
};

// Apps and Features starts "<installation folder>\zrk.exe -uninstall"; a user may also start it
// from a console whose current folder is the installation folder.
TEST_F(RunningProgramTest, AnUninstallationStartedFromInsideTheFolderPurgesAllOfIt) {
  struct Case {
    std::string name;
    std::string program;  // below the installation folder; empty: elsewhere
    std::string current;  // the same for the current folder
    std::size_t purgeFolders;
  };
  const Case cases[] = {
      {"the installed zrk.exe, from Apps and Features", "zrk.exe", "", 2},
      {"the installed zrk.exe, from a console in the folder", "zrk.exe", ".", 2},
      {"a downloaded installer, from a console in a module's folder", "", "DRX", 1},
      {"a downloaded installer", "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not in the temporary folder of the case before: Windows deletes no current folder.
    ASSERT_TRUE(platform::setCurrentFolder(dir.path()));
    freshMachine();
    earlierInstallation(/*running=*/true);
    writeFile(installDir / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe", "drx");
    writeFile(dir / "Downloads" / "zrk-installer.exe", "new installer");
    runningFrom(c.program.empty() ? dir / "Downloads" / "zrk-installer.exe" : installDir / c.program);
    const fs::path current = c.current.empty() ? dir.path() : installDir / c.current;
    ASSERT_TRUE(platform::setCurrentFolder(current));

    auto outcome = uninstallZRK(*inst, {});
    ASSERT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
    EXPECT_FALSE(fs::exists(installDir));
    const auto renamed = purgeNames(installDir);
    EXPECT_EQ(renamed.size(), c.purgeFolders);
    EXPECT_EQ(purged(), renamed);
    if (!c.program.empty()) {
      // The image went into a purge folder of its own; the rest of the suite into the other.
      ASSERT_EQ(renamed.size(), 2u);
      const auto holdsImage = [&](const fs::path& f) { return fs::exists(f / "zrk.exe"); };
      ASSERT_EQ(std::ranges::count_if(renamed, holdsImage), 1);
      const fs::path imageFolder = *std::ranges::find_if(renamed, holdsImage);
      EXPECT_EQ(image, imageFolder / "zrk.exe");
      EXPECT_EQ(zrk::testing::fileNames(imageFolder), std::set<std::string>{"zrk.exe"});
      EXPECT_EQ(readFile(image), "old shell");
    }
    if (!c.current.empty()) {
      auto now = platform::currentFolder();
      ASSERT_TRUE(now);
      EXPECT_TRUE(fs::equivalent(*now, temp)) << text(*now);
    }
    // Once the program has ended, the purge leaves nothing of the suite.
    runPurge();
    EXPECT_FALSE(fs::exists(installDir.parent_path()));
    EXPECT_TRUE(fs::exists(dir / "Downloads" / "zrk-installer.exe"));
  }
}

// Windows names a file without regard to letter case, and the program may have been started
// under a name of the folder that differs from the configuration's.
TEST_F(RunningProgramTest, TheProgramIsFoundInTheFolderWhateverTheLetterCaseOnWindows) {
  if (!kWindows) GTEST_SKIP() << "the host's names differ by letter case";
  earlierInstallation(/*running=*/true);
  runningFrom(installDir.parent_path() / "quenz-veltrana" / "ZRK.EXE");
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
  const auto renamed = purgeNames(installDir);
  ASSERT_EQ(renamed.size(), 2u);
  // The program alone in the one, the rest of the suite in the other.
  EXPECT_EQ(std::ranges::count_if(renamed, [](const fs::path& f) { return fs::exists(f / "zrk.exe"); }), 1);
  EXPECT_TRUE(image == renamed[0] / "ZRK.EXE" || image == renamed[1] / "ZRK.EXE") << text(image);
}

// A folder that stays held by another program after the image was moved out: the image goes
// back, so the folder is as before and the next uninstallation (or installation) finds it whole.
TEST_F(RunningProgramTest, AFolderThatStaysHeldGetsTheProgramBack) {
  earlierInstallation(/*running=*/true);
  runningFrom(installDir / "zrk.exe");
  int refusals = 1000;
  inst->IOHandler.Rename = [&, rename = inst->IOHandler.Rename](const fs::path& from, const fs::path& to) {
    if (from == installDir && refusals-- > 0) return inUse(from);
    return rename(from, to);
  };
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_TRUE(lines()[1].starts_with("Bei der Deinstallation ist ein Fehler aufgetreten: der Ordner '" +
                                     text(installDir) + "' konnte nicht zum Löschen umbenannt werden: "))
      << lines()[1];
  EXPECT_EQ(image, installDir / "zrk.exe");
  EXPECT_EQ(readFile(installDir / "zrk.exe"), "old shell");
  EXPECT_TRUE(purgeNames(installDir).empty());
  EXPECT_TRUE(detached.empty());

  refusals = 0;
  nextRun();
  runningFrom(installDir / "zrk.exe");
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_EQ(purgeNames(installDir).size(), 2u);
  runPurge();
  EXPECT_FALSE(fs::exists(installDir.parent_path()));
}

// A run killed after it moved its image out and before the folder was renamed leaves a purge
// folder that holds only "zrk.exe", and the folder without it: the next uninstallation, started
// from elsewhere, purges both.
TEST_F(RunningProgramTest, WhatAKilledRunLeftBesideTheFolderIsPurgedByTheNext) {
  earlierInstallation(/*running=*/false);
  writeFile(installDir / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe", "drx");
  services.serviceExists = false;
  services.entry.reset();
  const fs::path imageFolder = purgeNameFor(installDir);
  fs::create_directories(imageFolder);
  fs::rename(installDir / "zrk.exe", imageFolder / "zrk.exe");
  runningFrom(dir / "zrk-installer.exe");
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
  const auto renamed = purgeNames(installDir);
  EXPECT_EQ(renamed.size(), 2u);
  EXPECT_EQ(purged(), renamed);
  runPurge();
  EXPECT_FALSE(fs::exists(installDir.parent_path()));
}

// A killed installation leaves the staging folder of its pass over the payload in the
// configuration folder; the uninstallation removes it with the rest of what is the suite's.
TEST_F(UninstallTest, TheStagingFolderOfAKilledRunInTheConfigurationFolderIsRemoved) {
  earlierInstallation(/*running=*/true);
  const fs::path staging = configDir / global::pathOfUtf8(kPayloadStagingName);
  writeFile(staging / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe.zrk-part", "half");
  ASSERT_EQ(uninstallZRK(*inst, {}).code, 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"Das ZRK wird deinstalliert...", kDone, kCleaning}));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(configDir / "zrk_config.json"));
}

}  // namespace
}  // namespace zrk::installer
