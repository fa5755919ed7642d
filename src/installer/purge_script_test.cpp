#include "installer/purge_script.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "global/test_endpoints.h"
#include "global/utf8_path.h"
#include "installer/test_installation.h"
#include "support/command.h"

namespace zrk::installer {
namespace {

using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

constexpr bool kWindows = fs::path::preferred_separator == '\\';

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

TEST(FixEncodingTest, WritesCodePage850) {
  struct Case {
    std::string utf8;
    std::string cp850;
  };
  const Case cases[] = {
      {"C:\\Programme\\ZRK", "C:\\Programme\\ZRK"},
      {"Ä", "\x8E"},
      {"Übersicht für Ärzte ß", "\x9A" "bersicht f\x81r \x8Erzte \xE1"},
      {"€", "\x1A"},           // not in the code page
      {"日本", "\x1A\x1A"},
      {"😀", "\x1A"},
      {"\xFF", "\x1A"},        // never valid in UTF-8
      {"\xC3", "\x1A"},        // cut short
      {"\xE2\x82" "A", "\x1A" "A"},  // one ill-formed part, then a letter
      {"\xC0\x80", "\x1A\x1A"},      // overlong
      {"\xED\xA0\x80", "\x1A\x1A\x1A"},  // a surrogate
      {"\xF4\x90\x80\x80", "\x1A\x1A\x1A\x1A"},  // beyond U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(FixEncoding(c.utf8)), hex(c.cp850)) << c.utf8;
}

// Python's codecs as the peer: UTF-8 decoded with replacement of each maximal ill-formed
// part, encoded to cp850 with the substitute byte for what the code page lacks.
TEST(FixEncodingTest, AgreesWithPythonsCodecs) {
  if (kWindows) GTEST_SKIP() << "uses the host's Python";
  if (runCommand("python3 -c pass").exitCode != 0) GTEST_SKIP() << "python3 is missing";
  zrk::testing::TempDir dir;
  // Every character of the first planes (beside the surrogates), then random bytes.
  std::string text;
  for (char32_t c = 1; c < 0x3000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x80) text += static_cast<char>(c);
    else if (c < 0x800) text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
  }
  std::mt19937 random(850);
  for (int i = 0; i < 20000; ++i) text += static_cast<char>(random() % 256);
  writeFile(dir / "in", text);
  const std::string script =
      "import codecs,sys\n"
      "codecs.register_error('sub', lambda e: ('\\x1a' * (e.end - e.start), e.end))\n"
      "data = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace')\n"
      "open(sys.argv[2], 'wb').write(data.encode('cp850', 'sub'))\n";
  auto peer = runCommand("python3 -c " + shellQuote(script) + " " + shellQuote((dir / "in").string()) + " " +
                         shellQuote((dir / "out").string()) + " 2>&1");
  ASSERT_EQ(peer.exitCode, 0) << peer.output;
  const std::string expected = readFile(dir / "out");
  const std::string got = FixEncoding(text);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "at byte " << i;
}

TEST(ParentDirectoryTest, DropsTheLastElement) {
  std::vector<std::pair<std::string, std::string>> cases = {{"", ""}, {"ZRK", "."}};
  if (kWindows) {
    cases.insert(cases.end(), {{"C:\\Program Files\\QUENZ Rechenzentrum AG\\QUENZ-Veltrana",
                                "C:\\Program Files\\QUENZ Rechenzentrum AG"},
                               {"C:\\Program Files\\QUENZ Rechenzentrum AG\\QUENZ-Veltrana\\",
                                "C:\\Program Files\\QUENZ Rechenzentrum AG"},
                               {"  C:\\Praxis\\ZRK\\ \t", "C:\\Praxis"},
                               {"C:\\Praxis\\.\\ZRK", "C:\\Praxis"},
                               {"C:\\a\\..\\ZRK", "C:\\"},
                               {"C:\\ZRK", "C:\\"}});
  } else {
    cases.insert(cases.end(), {{"/opt/QUENZ Rechenzentrum AG/QUENZ-Veltrana", "/opt/QUENZ Rechenzentrum AG"},
                               {"/opt/QUENZ Rechenzentrum AG/QUENZ-Veltrana/", "/opt/QUENZ Rechenzentrum AG"},
                               {"  /srv/Praxis/ZRK/ \t", "/srv/Praxis"},
                               {"/srv/Praxis/./ZRK", "/srv/Praxis"},
                               {"/srv/a/../ZRK", "/srv"},
                               {"/ZRK", "/"}});
  }
  for (const auto& [path, parent] : cases) EXPECT_EQ(ParentDirectory(path), parent) << path;
}

// The script run by the system's own interpreter (cmd.exe, under Wine its cmd; /bin/sh on
// the host) from a folder for temporary files whose path holds the characters cmd treats
// specially: it deletes exactly the folders it is handed, whatever their names, and nothing
// beside them; the parent goes only once it is empty.
TEST(PurgeScriptTest, TheSystemsInterpreterDeletesExactlyTheNamedFoldersWhateverTheirNames) {
  zrk::testing::TempDir dir;
  const fs::path temp = dir.path() / global::pathOfUtf8("tmp & (x) ^ %PATH% !OS! Ä");
  // A path with both "!" and "%" is beyond Wine's cmd (purgeEnvironment); each alone is not.
  const fs::path parent = dir.path() / global::pathOfUtf8("Praxis & Co (1)");
  std::vector<std::string> names = {"ZRK & mkdir owned & rem", "A^B", "100%", "%PATH%", "Hi!OS!x",
                                    "(Praxis) ) (",             "Ärzte ü €"};
  if (!kWindows) names.insert(names.end(), {"O'Brien \"$HOME\" `id`", "a;b\nc"});
  PurgeTargets targets;
  for (const auto& name : names) {
    const fs::path folder = parent / global::pathOfUtf8(name);
    writeFile(folder / "zrk.exe", "");
    writeFile(folder / "GUI" / global::pathOfUtf8("wwwroot ü") / "index.html", "");
    targets.folders.push_back(folder);
  }
  writeFile(parent / "ZRK" / "zrk.exe", "the new installation");
  fs::create_directories(temp);
  const fs::path script = temp / global::pathOfUtf8(kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName);
  writeFile(script, purgeScriptText(purgeScriptShell()));
  const std::vector<std::string> args =
      kWindows ? std::vector<std::string>{"/d", "/c", ".\\purgezrk.bat"} : std::vector<std::string>{script.string()};
  const auto run = [&](const PurgeTargets& what) {
    platform::process::Options options;
    options.workingDirectory = temp;
    options.environment = purgeEnvironment(what, std::chrono::seconds(0));
    return platform::process::runAndCollect(platform::process::systemProgram(kWindows ? "cmd" : "sh"), args,
                                            base::Context(), options);
  };
  targets.parent = parent;
  auto ran = run(targets);
  ASSERT_TRUE(ran) << ran.error().text();
  for (const auto& folder : targets.folders) EXPECT_FALSE(fs::exists(folder)) << global::utf8Of(folder) << ran->text;
  EXPECT_EQ(readFile(parent / "ZRK" / "zrk.exe"), "the new installation") << ran->text;
  EXPECT_FALSE(fs::exists(temp / "owned"));
  EXPECT_FALSE(fs::exists(parent / "owned"));
  // Nothing left in the parent but what is no purge's: once that is gone too, the parent goes.
  fs::remove_all(parent / "ZRK");
  ran = run(PurgeTargets{{}, parent});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_FALSE(fs::exists(parent)) << ran->text;
  EXPECT_TRUE(fs::exists(script));
}

TEST(PurgeScriptTest, TheEnvironmentNamesEveryFolderVariableAndThePause) {
  const PurgeTargets targets{{global::pathOfUtf8("/srv/a.zrk-purge-1"), global::pathOfUtf8("/srv/a!b.zrk-purge-2")},
                             global::pathOfUtf8("/srv")};
  const auto posix = purgeEnvironment(targets, std::chrono::seconds(10), ScriptShell::Posix);
  ASSERT_EQ(posix.size(), kMaxPurgeFolders + 2);
  EXPECT_EQ(posix.front(), (platform::process::EnvironmentEntry{"ZRK_PURGE_WAIT", "10"}));
  EXPECT_EQ(posix[1].second, global::utf8Of(targets.folders[0]));
  EXPECT_EQ(posix[2].second, global::utf8Of(targets.folders[1]));
  // The unused ones are set empty, so that none comes from the installer's own environment.
  EXPECT_EQ(posix[3], (platform::process::EnvironmentEntry{"ZRK_PURGE_3", ""}));
  EXPECT_EQ(posix.back(), (platform::process::EnvironmentEntry{"ZRK_PURGE_PARENT", global::utf8Of(targets.parent)}));
  // For cmd a name with "!" is read in the other form.
  const auto cmd = purgeEnvironment(targets, std::chrono::seconds(10), ScriptShell::Cmd);
  const std::map<std::string, std::string> values(cmd.begin(), cmd.end());
  EXPECT_EQ(values.size(), 2 * kMaxPurgeFolders + 3);
  EXPECT_EQ(values.at("ZRK_PURGE_1"), global::utf8Of(targets.folders[0]));
  EXPECT_EQ(values.at("ZRK_PURGE_1_P"), "");
  EXPECT_EQ(values.at("ZRK_PURGE_2"), "");
  EXPECT_EQ(values.at("ZRK_PURGE_2_P"), global::utf8Of(targets.folders[1]));
}

TEST(PurgeScriptTest, PurgeNamesLieBesideTheFolderAndAreItsOwn) {
  const fs::path folder = global::pathOfUtf8(kWindows ? "C:\\Programme\\ZRK" : "/opt/ZRK");
  const fs::path first = purgeNameFor(folder);
  EXPECT_EQ(first.parent_path(), folder.parent_path());
  EXPECT_TRUE(global::utf8Of(first.filename()).starts_with("ZRK.zrk-purge-")) << first;
  EXPECT_NE(first, purgeNameFor(folder));
  EXPECT_TRUE(isPurgeNameOf(first, folder));
  EXPECT_FALSE(isPurgeNameOf(folder, folder));
  EXPECT_FALSE(isPurgeNameOf(folder.parent_path() / "ZRK2.zrk-purge-1", folder));
  EXPECT_FALSE(isPurgeNameOf(folder.parent_path() / "ZRK.zrk-previous", folder));
}

TEST(PurgeScriptTest, TheTestFlavourTakesItsPauseFromTheEnvironment) {
  testing::ScopedEnvironment environment;
  environment.set("ZRK_TEST_PURGE_DELAY", "3");
  EXPECT_EQ(purgeDelay(), global::IsTestFlavour() ? std::chrono::seconds(3) : kPurgeDelay);
  environment.set("ZRK_TEST_PURGE_DELAY", "3s");
  EXPECT_EQ(purgeDelay(), kPurgeDelay);
}

class CreateAndRunPurgeScriptTest : public testing::InstallationTest {
 protected:
  PurgeTargets installFolder() const { return {{installDir}, installDir.parent_path()}; }
};

TEST_F(CreateAndRunPurgeScriptTest, ARelativeFolderGetsNoScript) {
  auto purged = CreateAndRunPurgeScript({{global::pathOfUtf8("ZRK")}, {}}, temp, inst->IOHandler, inst->StartDetached);
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error().text(), "der Ordner 'ZRK' ist kein absoluter Pfad");
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_TRUE(detached.empty());
}

TEST_F(CreateAndRunPurgeScriptTest, AScriptThatCannotBeWrittenIsAnError) {
  writeFile(installDir / "zrk.exe", "");
  auto purged = CreateAndRunPurgeScript(installFolder(), dir / "no such folder", inst->IOHandler, inst->StartDetached);
  ASSERT_FALSE(purged);
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
}

// The script runs with administrator rights from the shared folder for temporary files: what
// someone else left at its name is never written through or reused.
TEST_F(CreateAndRunPurgeScriptTest, WhatOthersLeftAtTheScriptsNameIsReplacedNotUsed) {
  writeFile(installDir / "zrk.exe", "");
  const fs::path script = temp / (kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName);
  const std::string expected = purgeScriptText(purgeScriptShell());
  const fs::path victim = dir / "victim.txt";
  struct Case {
    std::string name;
    std::function<bool()> plant;  // false: this platform cannot plant it
  };
  const Case cases[] = {
      {"a link to another file",
       [&] {
         std::error_code ec;
         fs::create_symlink(victim, script, ec);
         return !ec;
       }},
      {"a dangling link",
       [&] {
         std::error_code ec;
         fs::create_symlink(dir / "nothing here", script, ec);
         return !ec;
       }},
      {"a file anyone may write", [&] {
         writeFile(script, "rm -rf /");
         fs::permissions(script, fs::perms::all);
         return true;
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(victim, "the victim's content");
    std::error_code ignored;
    fs::remove(script, ignored);
    if (!c.plant()) continue;
    ASSERT_TRUE(CreateAndRunPurgeScript(installFolder(), temp, inst->IOHandler, inst->StartDetached));
    EXPECT_EQ(readFile(victim), "the victim's content");
    EXPECT_FALSE(fs::exists(dir / "nothing here"));
    ASSERT_FALSE(fs::is_symlink(script));
    EXPECT_EQ(readFile(script), expected);
    if (!kWindows) {
      EXPECT_EQ(fs::status(script).permissions() & fs::perms::mask, fs::perms::owner_all);
    }
  }
}

// Whoever keeps the old file open to write into it while the script runs changes another file.
TEST_F(CreateAndRunPurgeScriptTest, AnEarlierFileHeldOpenDoesNotReachTheNewScript) {
  if (kWindows) GTEST_SKIP() << "Windows does not delete a file that is open";
  writeFile(installDir / "zrk.exe", "");
  const fs::path script = temp / kPosixPurgeScriptName;
  writeFile(script, "");
  fs::permissions(script, fs::perms::all);
  std::ofstream planted(script, std::ios::binary);
  ASSERT_TRUE(CreateAndRunPurgeScript(installFolder(), temp, inst->IOHandler, inst->StartDetached));
  planted << "rm -rf /\n" << std::flush;
  EXPECT_EQ(readFile(script), purgeScriptText(ScriptShell::Posix));
}

// cmd keeps a running batch file open, and Windows keeps a removed file's name until its last
// handle is closed: the script of an uninstallation moments before, still in its pause, holds
// the name, and the next script takes one of its own.
TEST_F(CreateAndRunPurgeScriptTest, AScriptNameStillHeldByAnEarlierScriptGetsANameOfItsOwn) {
  writeFile(installDir / "zrk.exe", "");
  const std::string usual(kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName);
  const fs::path script = temp / usual;
  std::unique_ptr<platform::File> held;
  if (kWindows) {
    // Opened as the installer opens files (with delete sharing), as cmd holds its script.
    writeFile(script, "");
    auto opened = inst->IOHandler.OpenFile(script, platform::OpenFlags::ReadOnly, fs::perms(0600));
    ASSERT_TRUE(opened) << opened.error().text();
    held = std::move(*opened);
  } else {
    // The host frees a removed file's name at once: its file calls answer as Windows' do.
    inst->IOHandler.OpenFile = [open = inst->IOHandler.OpenFile, script](const fs::path& path, platform::OpenFlags flags,
                                                                         fs::perms perms) -> base::Result<std::unique_ptr<platform::File>> {
      if (path == script) return base::fail(base::Error("open: Access denied", {base::Kind::PermissionDenied}));
      return open(path, flags, perms);
    };
  }
  ASSERT_TRUE(CreateAndRunPurgeScript(installFolder(), temp, inst->IOHandler, inst->StartDetached));
  ASSERT_EQ(detached.size(), 1u);
  const std::string started = detached[0].args.back();
  const std::string name = global::utf8Of(global::pathOfUtf8(kWindows ? started.substr(2) : started).filename());
  EXPECT_TRUE(std::regex_match(name, std::regex(usual.substr(0, usual.find('.')) + "-[0-9a-f]{8}\\" + usual.substr(usual.find('.')))))
      << started;
  EXPECT_EQ(readFile(temp / global::pathOfUtf8(name)), purgeScriptText(purgeScriptShell()));
}

// A name that cannot be cleared (a folder with content) refuses the script: nothing is started.
TEST_F(CreateAndRunPurgeScriptTest, AScriptNameThatCannotBeClearedStartsNothing) {
  writeFile(installDir / "zrk.exe", "");
  const fs::path script = temp / (kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName);
  writeFile(script / "inside.txt", "kept");
  auto purged = CreateAndRunPurgeScript(installFolder(), temp, inst->IOHandler, inst->StartDetached);
  ASSERT_FALSE(purged);
  EXPECT_TRUE(detached.empty());
  EXPECT_EQ(readFile(script / "inside.txt"), "kept");
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
}

}  // namespace
}  // namespace zrk::installer
