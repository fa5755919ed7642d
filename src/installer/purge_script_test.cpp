#include "installer/purge_script.h"

#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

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

TEST(PurgeFolderTextTest, RefusesWhatTheInterpreterWouldReadAsCommands) {
  struct Case {
    std::string folder;
    ScriptShell shell;
    std::string refused;  // empty: accepted; else the character named
  };
  const Case cases[] = {
      {"C:\\Program Files\\QUENZ Rechenzentrum AG\\QUENZ-Veltrana", ScriptShell::Cmd, ""},
      {"D:\\Ärzte (Praxis)\\Dr. O'Brien\\ZRK, neu;1 = $x", ScriptShell::Cmd, ""},
      {"\\\\server\\share\\ZRK", ScriptShell::Cmd, ""},
      {"C:\\ZRK\" & del /s /q C:\\*", ScriptShell::Cmd, "\""},
      {"C:\\ZRK%TEMP%", ScriptShell::Cmd, "%"},
      {"C:\\ZRK!x!", ScriptShell::Cmd, "!"},
      {"C:\\ZRK^", ScriptShell::Cmd, "^"},
      {"C:\\A&B", ScriptShell::Cmd, "&"},
      {"C:\\A|B", ScriptShell::Cmd, "|"},
      {"C:\\A>B", ScriptShell::Cmd, ">"},
      {"C:\\A<B", ScriptShell::Cmd, "<"},
      {"C:\\ZRK\r\ndel C:\\x", ScriptShell::Cmd, "U+000D"},
      {"C:\\ZRK\n", ScriptShell::Cmd, "U+000A"},
      {"C:\\Z\x1A", ScriptShell::Cmd, "U+001A"},
      {"C:\\ZRK €", ScriptShell::Cmd, "€"},
      {"C:\\ZRK\xFF", ScriptShell::Cmd, "\xFF"},
      {"/opt/ZRK €/日本", ScriptShell::Posix, ""},
      {"/opt/Dr. O'Brien/ZRK", ScriptShell::Posix, ""},
      {"/opt/ZRK'; rm -rf /; '", ScriptShell::Posix, ""},  // single quotes are escaped in the script
      {"/opt/ZRK\"", ScriptShell::Posix, "\""},
      {"/opt/ZRK\n", ScriptShell::Posix, "U+000A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto checked = checkPurgeFolderText(c.folder, c.shell);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked) << checked.error().text();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), "der Installationsordner '" + c.folder + "' enthält das Zeichen '" + c.refused +
                                            "', das im Löschskript nicht sicher ist");
    }
  }
  for (auto [folder, shell] : {std::pair{"ZRK", ScriptShell::Cmd}, {"C:ZRK", ScriptShell::Cmd},
                               {"\\ZRK", ScriptShell::Cmd}, {"/opt/ZRK", ScriptShell::Cmd}, {"", ScriptShell::Posix},
                               {"opt/ZRK", ScriptShell::Posix}, {"C:\\ZRK", ScriptShell::Posix}}) {
    EXPECT_EQ(checkPurgeFolderText(folder, shell).error().text(),
              fmt::format("der Installationsordner '{}' ist kein absoluter Pfad", folder));
  }
}

TEST(PurgeScriptTest, TheWindowsLineDeletesTheFolderAndThenItsParentIfEmpty) {
  const std::string folder =
      kWindows ? "C:\\Program Files\\QUENZ Rechenzentrum AG\\Ärzte" : "/opt/QUENZ Rechenzentrum AG/Ärzte";
  const std::string parent = kWindows ? "C:\\Program Files\\QUENZ Rechenzentrum AG" : "/opt/QUENZ Rechenzentrum AG";
  EXPECT_EQ(windowsPurgeLine(folder),
            "ping localhost -n 11 && rmdir /s /q \"" + folder + "\" && rmdir \"" + parent + "\"");
  const std::string encoded = FixEncoding(windowsPurgeLine(folder));
  EXPECT_NE(encoded.find("\x8E" "rzte\" && rmdir"), std::string::npos) << hex(encoded);
}

// The host script run by a real POSIX shell (without its pause) deletes the folder with
// everything in it, and the parent only when nothing else is left there.
TEST(PurgeScriptTest, TheHostScriptDeletesWithAPosixShell) {
  if (kWindows) GTEST_SKIP() << "runs /bin/sh";
  zrk::testing::TempDir dir;
  for (bool alone : {true, false}) {
    const fs::path parent = dir / (alone ? "Dr. O'Brien $HOME" : "shared");
    writeFile(parent / "ZRK" / "zrk.exe", "");
    writeFile(parent / "ZRK" / "GUI" / "wwwroot" / "index.html", "");
    if (!alone) writeFile(parent / "other" / "keep.txt", "keep");
    std::string script = posixPurgeScript((parent / "ZRK").string());
    ASSERT_TRUE(script.starts_with("sleep 10 && ")) << script;
    script = script.substr(std::string("sleep 10 && ").size());
    auto run = runCommand("/bin/sh -c " + shellQuote(script) + " 2>&1");
    EXPECT_FALSE(fs::exists(parent / "ZRK"));
    EXPECT_EQ(fs::exists(parent), !alone) << run.output;
    if (!alone) {
      EXPECT_EQ(readFile(parent / "other" / "keep.txt"), "keep");
    }
  }
}

class CreateAndRunPurgeScriptTest : public testing::InstallationTest {};

TEST_F(CreateAndRunPurgeScriptTest, AFolderThatIsNotSafelyTheSuitesGetsNoScript) {
  writeFile(dir / "praxis" / "patients.db", "data");
  writeFile(dir / "zrk%x" / "zrk.exe", "");
  struct Case {
    fs::path folder;
    std::string error;
  };
  const std::string practice = global::utf8Of(dir / "praxis");
  const std::string percent = global::utf8Of(dir / "zrk%x");
  const Case cases[] = {
      {dir / "zrk%x", "der Installationsordner '" + percent + "' enthält das Zeichen '%', das im Löschskript nicht sicher ist"},
      {dir / "praxis",
       "der Installationsordner wird nicht gelöscht: '" + practice + "' ist nicht leer und enthält keine ZRK-Installation"},
      {programFiles, "der Installationsordner wird nicht gelöscht: '" + global::utf8Of(programFiles) +
                         "' ist ein Laufwerks- oder Systemordner"},
  };
  for (const auto& c : cases) {
    auto purged = CreateAndRunPurgeScript(global::utf8Of(c.folder), temp, inst->IOHandler, inst->StartDetached);
    ASSERT_FALSE(purged);
    EXPECT_TRUE(purged.error().text().starts_with(c.error)) << purged.error().text();
    EXPECT_TRUE(fs::is_empty(temp));
  }
  EXPECT_EQ(readFile(dir / "praxis" / "patients.db"), "data");
}

TEST_F(CreateAndRunPurgeScriptTest, AScriptThatCannotBeWrittenIsAnError) {
  writeFile(installDir / "zrk.exe", "");
  auto purged = CreateAndRunPurgeScript(global::utf8Of(installDir), dir / "no such folder", inst->IOHandler,
                                        inst->StartDetached);
  ASSERT_FALSE(purged);
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
}

// The script runs with administrator rights from the shared folder for temporary files: what
// someone else left at its name is never written through or reused.
TEST_F(CreateAndRunPurgeScriptTest, WhatOthersLeftAtTheScriptsNameIsReplacedNotUsed) {
  writeFile(installDir / "zrk.exe", "");
  const fs::path script = temp / (kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName);
  const std::string expected = kWindows ? FixEncoding(windowsPurgeLine(global::utf8Of(installDir)))
                                        : posixPurgeScript(global::utf8Of(installDir));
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
    ASSERT_TRUE(CreateAndRunPurgeScript(global::utf8Of(installDir), temp, inst->IOHandler, inst->StartDetached));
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
  ASSERT_TRUE(CreateAndRunPurgeScript(global::utf8Of(installDir), temp, inst->IOHandler, inst->StartDetached));
  planted << "rm -rf /\n" << std::flush;
  EXPECT_EQ(readFile(script), posixPurgeScript(global::utf8Of(installDir)));
}

// A name that cannot be cleared (a folder with content) refuses the script: nothing is started.
TEST_F(CreateAndRunPurgeScriptTest, AScriptNameThatCannotBeClearedStartsNothing) {
  writeFile(installDir / "zrk.exe", "");
  const fs::path script = temp / (kWindows ? kWindowsPurgeScriptName : kPosixPurgeScriptName);
  writeFile(script / "inside.txt", "kept");
  auto purged = CreateAndRunPurgeScript(global::utf8Of(installDir), temp, inst->IOHandler, inst->StartDetached);
  ASSERT_FALSE(purged);
  EXPECT_TRUE(detached.empty());
  EXPECT_EQ(readFile(script / "inside.txt"), "kept");
  EXPECT_TRUE(fs::exists(installDir / "zrk.exe"));
}

}  // namespace
}  // namespace zrk::installer
