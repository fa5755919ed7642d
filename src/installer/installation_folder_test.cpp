/*
 * Runs checkFolderHoldsOnlyTheSuite, isInstallationEntryName and isSystemFolder against real
 * folders built in a temporary directory, and compares the verdict or the German error text. The
 * fixture builds signed installations with two keys: check() passes the first along as an accepted
 * key, the second plays the unknown signer. Tests that need signatures call signing() first, since
 * it creates both keys. Where minisign or folder links are missing, the tests concerned skip
 * themselves or the cases that need them.
 */
#include "installer/installation_folder.h"

#include <functional>

#include <gtest/gtest.h>

#include "payload/minisign_peer_for_tests.h"
#include "support/tree_snapshot.h"

#include "global/utf8_path.h"
#include "installer/test_installation.h"

namespace zrk::installer {
namespace {

using zrk::testing::writeFile;
namespace fs = std::filesystem;

class InstallationFolderTest : public testing::InstallationTest {
 protected:
  // Folds the result into one string, "ok" or the error text, so that a failed expectation prints
  // the reason. The span covers the fixture's own key in place, without a copy.
  std::string check(const fs::path& folder) {
    auto result = checkFolderHoldsOnlyTheSuite(folder, {&key.pk, 1});
    return result ? "ok" : result.error().text();
  }

  // An installation as the install steps leave it: the shell, a module and the signed list
  // of their files.
  void installation(const fs::path& folder, const payload::testpeer::MinisignKey& signer) {
    // The list's "AB" and "CD" are no digests of these contents. The folder still counts as an
    // installation, because what matters is that the listed files are there and the list's
    // signature holds.
    writeFile(folder / "zrk.exe", "shell");
    writeFile(folder / "KTS" / "QuenzRZ.ZRK.KTS.Service.exe", "kts");
    signedList(folder, signer, R"({"zrk.exe": ["AB"], "KTS\\QuenzRZ.ZRK.KTS.Service.exe": ["CD"]})");
  }

  // The list has to be on disk before it is signed, since the signature covers the file's bytes.
  // In the raw strings passed here "\\" is JSON's escape for one backslash.
  void signedList(const fs::path& folder, const payload::testpeer::MinisignKey& signer, const std::string& list) {
    writeFile(folder / "integrity.json", list);
    payload::testpeer::sign(signer, folder / "integrity.json");
  }

  // The keys signing needs; false where minisign, the peer that signs, is missing.
  bool signing() {
    // On this early return both keys stay as default-constructed, so callers must not sign
    // anything afterwards.
    if (!payload::testpeer::minisignAvailable()) return false;
    key = payload::testpeer::makeKey(dir.path(), "trusted");
    stranger = payload::testpeer::makeKey(dir.path(), "stranger");
    return true;
  }

  // check() accepts signatures of this key.
  payload::testpeer::MinisignKey key;
  // A working key that check() does not pass along, for signatures that are well formed but come
  // from someone else.
  payload::testpeer::MinisignKey stranger;
};

// A practice's folder with what looks like the suite's markers is still the practice's.
TEST_F(InstallationFolderTest, PlantedMarkersDoNotMakeAFolderOurs) {
  const bool canSign = signing();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> plant;
    // Set for the cases whose plant step signs, so that the remaining cases still run on a machine
    // without minisign.
    bool signs = false;
  };
  const std::vector<Case> cases = {
      {"empty zrk.exe", [&](const fs::path& f) { writeFile(f / "zrk.exe", ""); }},
      {"{} as integrity.json", [&](const fs::path& f) { writeFile(f / "integrity.json", "{}"); }},
      {"forged signature",
       [&](const fs::path& f) {
         writeFile(f / "integrity.json", R"({"zrk.exe": ["AB"]})");
         writeFile(f / "integrity.json.minisig", "untrusted comment: x\nRWQAAAAAAAAAAA==\n");
         writeFile(f / "zrk.exe", "");
       }},
      {"signed by an unknown key",
       [&](const fs::path& f) {
         writeFile(f / "zrk.exe", "");
         // The listed file exists and the signature matches the list, so the unknown key is the
         // one thing left to refuse.
         signedList(f, stranger, R"({"zrk.exe": ["AB"]})");
       },
       true},
      {"valid signature copied without the files it lists",
       [&](const fs::path& f) { signedList(f, key, R"({"zrk.exe": ["AB"], "KTS\\k.exe": ["CD"]})"); }, true},
      {"valid signature whose list climbs out",
       [&](const fs::path& f) { signedList(f, key, R"({"..\\patients.db": ["AB"]})"); }, true},
#ifndef _WIN32
      {"integrity.json as a named pipe",
       [&](const fs::path& f) {
         writeFile(f / "zrk.exe", "");
         // Opening a named pipe for reading blocks until a writer appears, so a check that simply
         // opened the list would hang here. ASSERT_EQ leaves just this lambda, not the test.
         ASSERT_EQ(::mkfifo((f / "integrity.json").c_str(), 0600), 0);
         writeFile(f / "integrity.json.minisig", "");
       }},
#endif
  };
  for (const auto& c : cases) {
    if (c.signs && !canSign) continue;  // minisign, the peer that signs, is missing
    SCOPED_TRACE(c.name);
    // One folder per case, so that no case sees markers planted by another.
    const fs::path practice = dir / "practice" / c.name;
    // The foreign file that must tip the verdict in each case. Its name has to show up in the
    // refusal, so that the user learns what was found.
    writeFile(practice / "patients.db", "data");
    c.plant(practice);
    // Taken after planting and compared after the check: judging a folder must not alter it.
    const auto before = zrk::testing::treeSnapshot(practice);
    const std::string refused = check(practice);
    EXPECT_TRUE(refused.starts_with("'" + global::utf8Of(practice) + "' ist nicht leer und enthält keine ZRK-Installation"))
        << refused;
    EXPECT_NE(refused.find("'patients.db'"), std::string::npos) << refused;
    EXPECT_NE(refused.find("wählen Sie einen leeren oder neuen Ordner"), std::string::npos) << refused;
    EXPECT_EQ(zrk::testing::treeSnapshot(practice), before);
  }
}

// Every installation of ours may be replaced: whole, with files the suite wrote, signed with
// an earlier key, or left half unpacked by an interrupted run.
TEST_F(InstallationFolderTest, EveryInstallationOfOursIsRecognised) {
  if (!signing()) GTEST_SKIP() << "minisign is not installed";
  installation(dir / "whole", key);
  installation(dir / "used", key);
  writeFile(dir / "used" / "KTS" / "cache.bin", "suite's own");
  // Neither this log nor the "Logs" folder is in the signed list. Extra files beside a validly
  // signed installation must not spoil it.
  writeFile(dir / "used" / "zrk-shell.log", "suite's own");
  fs::create_directories(dir / "used" / "Logs");
  // No valid signature here, so the folder passes by its names alone. Plain empty files suffice,
  // even for "GUI", and "database.TAR" covers letter case.
  for (const char* name : {"zrk.exe.zrk-part", "DRX.tar", "DRX.tar.minisig", "KTS.tar.zrk-staging", "GUI",
                           "index.json", "index.json.minisig", "Update.zrk-staging", "database.TAR"}) {
    writeFile(dir / "half" / name, "");
  }
  fs::create_directories(dir / "empty");
  for (const fs::path& folder : {dir / "whole", dir / "used", dir / "half", dir / "empty", dir / "missing"}) {
    EXPECT_EQ(check(folder), "ok") << folder;
  }
  // A folder signed with a key the build no longer signs with but still trusts.
  installation(dir / "rotated", stranger);
  // Without the log the folder could pass as half unpacked by its names. With it the signature has
  // to decide, which makes the next two expectations differ by the accepted keys alone.
  writeFile(dir / "rotated" / "zrk-shell.log", "suite's own");
  EXPECT_NE(check(dir / "rotated"), "ok");
  // The temporary vector lives until the end of the full expression, long enough for the span made
  // from it.
  EXPECT_TRUE(checkFolderHoldsOnlyTheSuite(dir / "rotated", std::vector{key.pk, stranger.pk}));
}

TEST_F(InstallationFolderTest, ALinkOrAFileIsNoInstallationFolder) {
  writeFile(dir / "real" / "zrk.exe", "shell");
  std::error_code ec;
  fs::create_directory_symlink(dir / "real", dir / "link", ec);
  // Creating links can need a privilege, as on Windows, so a failure skips the test.
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  const std::string refused = check(dir / "link");
  EXPECT_TRUE(refused.starts_with("'" + global::utf8Of(dir / "link") + "' ist eine Verknüpfung")) << refused;
  // With a trailing slash POSIX systems follow the link and report the folder behind it, so the
  // check has to see through that spelling. The message keeps the path as it was given.
  EXPECT_TRUE(check(dir / "link/").starts_with("'" + global::utf8Of(dir / "link/") + "' ist eine Verknüpfung"));
  writeFile(dir / "file", "");
  EXPECT_TRUE(check(dir / "file").starts_with("'" + global::utf8Of(dir / "file") + "' ist kein Ordner"));
  EXPECT_EQ(check(""), "es ist kein Ordner angegeben");
  EXPECT_TRUE(base::is(checkFolderHoldsOnlyTheSuite(dir / "link").error(), base::Kind::PermissionDenied));
}

// The foreign names are near misses: a known name with more behind it ("zrk.exe.txt", "KTS2"), an
// archive of an unknown name ("backup.tar") and bare suffixes with no name before them (".tar",
// ".zrk-staging").
TEST(InstallationEntryName, NamesOfTheSuiteAndOfInterruptedRuns) {
  for (const char* ours : {"zrk.exe", "ZRK.EXE", "KTS", "DRX.tar", "wot.tar.minisig", "Database.tar.zrk-staging",
                           "zrk.exe.tar.zrk-part", "GUI.zrk-previous", "integrity.json.minisig", "Update.zrk-staging"}) {
    EXPECT_TRUE(isInstallationEntryName(ours)) << ours;
  }
  for (const char* foreign : {"zrk.exe.txt", "patients.db", "backup.tar", ".zrk-staging", "KTS2", "Dokumente", ".tar",
                              "integrity.json.bak"}) {
    EXPECT_FALSE(isInstallationEntryName(foreign)) << foreign;
  }
}

TEST_F(InstallationFolderTest, RootsAndSystemFoldersAreNeverEmptied) {
  // The program folders of this test's machine hold an installation of the suite, which does
  // not make them the suite's.
  writeFile(programFiles / "zrk.exe", "");
  writeFile(programData / "integrity.json", "");
  // Stays empty, so the last check passes it as an empty folder.
  fs::create_directories(installDir);
  const fs::path root = fs::absolute(dir.path()).root_path();
  // Besides the folders themselves the list holds another spelling ("." appended) and a parent,
  // since emptying a parent would take the protected folder with it.
  for (const fs::path& folder : {root, programFiles, programData, programFiles / ".", programFiles.parent_path()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_TRUE(isSystemFolder(folder));
    auto result = checkFolderHoldsOnlyTheSuite(folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "'" + global::utf8Of(folder) + "' ist ein Laufwerks- oder Systemordner");
  }
  // Below them is where the suite goes.
  EXPECT_FALSE(isSystemFolder(installDir));
  EXPECT_EQ(check(installDir), "ok");
}

TEST_F(InstallationFolderTest, TheUsersProfileIsASystemFolder) {
  const fs::path home = dir / "home" / "praxis";
  fs::create_directories(home / "Dokumente");
  // HOME names the profile on POSIX systems, USERPROFILE on Windows; setting both lets the test
  // run on either.
  environment.set("HOME", home);
  environment.set("USERPROFILE", home);
  EXPECT_TRUE(isSystemFolder(home));
  EXPECT_TRUE(isSystemFolder(home.parent_path()));
  EXPECT_FALSE(isSystemFolder(home / "Dokumente"));
  EXPECT_FALSE(isSystemFolder(dir / "missing"));
}

// The link has a harmless name of its own, so the answer must come from its target.
TEST_F(InstallationFolderTest, ALinkToASystemFolderIsOne) {
  std::error_code ec;
  fs::create_directory_symlink(programFiles, dir / "link", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  EXPECT_TRUE(isSystemFolder(dir / "link"));
}

}  // namespace
}  // namespace zrk::installer
