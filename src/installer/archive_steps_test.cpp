#include "installer/archive_steps.h"

#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "archive/test_streams.h"
#include "payload/embedded.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

class ArchiveStepsTest : public zrk::testing::TempDirTest {
 protected:
  ArchiveStepsTest() : inst(true, nullptr, "2026-4-0108", nullptr, DefaultValues{}) {
    inst.IOHandler = global::DefaultIOHandler();
    inst.Args.ExtractPath = target.string();
    fs::create_directories(target);
    // Signatures are judged by a stand-in that records what was on disk when it was asked.
    // Checks may run on threads of their own.
    inst.ValidateFileSignature = [this](const fs::path& path, const payload::PublicKey&) -> base::Result<bool> {
      {
        std::lock_guard lock(checkedMutex);
        unpackedWhenChecked[path.filename().string()] = fs::exists(target / (path.stem().string() + "-dir"));
      }
      if (!fs::exists(path.string() + ".minisig")) return base::fail(base::Error("open " + path.string() + ".minisig: missing"));
      return readFile(path.string() + ".minisig") == "good";
    };
  }

  // A component archive made by GNU tar whose top folder is "<stem>-dir".
  void component(const std::string& name, const std::string& signature) {
    auto stem = fs::path(name).stem().string();
    auto src = dir / "src" / stem;
    fs::create_directories(src / (stem + "-dir"));
    writeFile(src / (stem + "-dir") / "file.txt", "content of " + stem);
    ASSERT_EQ(runCommand("tar -cf " + shellQuote((target / name).string()) + " -C " + shellQuote(src.string()) + " " +
                         shellQuote(stem + "-dir"))
                  .exitCode,
              0);
    if (!signature.empty()) writeFile(target / (name + ".minisig"), signature);
  }

  Installation inst;
  const fs::path target = dir / "target";
  std::mutex checkedMutex;
  std::map<std::string, bool> unpackedWhenChecked;  // archive name: its folder existed when it was checked
};

TEST_F(ArchiveStepsTest, AssetsAreVerifiedBeforeUnpackingAndRemovedAfterwards) {
  ZRK_NEEDS_TOOL("tar");
  component("A.tar", "good");
  component("b.TAR", "good");
  writeFile(target / "integrity.json", "{}");
  auto outcome = extractAssets(inst, base::Context());
  ASSERT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");
  EXPECT_EQ(unpackedWhenChecked, (std::map<std::string, bool>{{"A.tar", false}, {"b.TAR", false}}));
  EXPECT_EQ(names(target), (std::set<std::string>{"A-dir", "b-dir", "integrity.json"}));
  EXPECT_EQ(readFile(target / "b-dir" / "file.txt"), "content of b");
}

TEST_F(ArchiveStepsTest, AssetFailuresStopAtTheFailingArchive) {
  ZRK_NEEDS_TOOL("tar");
  const std::string t = (target / "B.tar").string();
  struct Case {
    std::string name;
    std::string signatureOfB;  // empty: no signature file
    std::function<void(Installation&)> change;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"missing signature", "", {}, 402,
       "konnte die Signatur der Datei '" + t + "' nicht prüfen: open " + t + ".minisig: missing"},
      {"wrong signature", "bad", {}, 403, "die Signatur der Datei '" + t + "' ist nicht gültig"},
      {"cannot open", "good",
       [](Installation& i) {
         i.IOHandler.Open = [open = i.IOHandler.Open](const fs::path& path) -> base::Result<std::unique_ptr<global::File>> {
           if (path.filename() == "B.tar") return base::fail(base::Error("no access"));
           return open(path);
         };
       },
       404, "die Datei " + t + " konnte nicht geöffnet werden: no access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    fs::create_directories(target);
    component("A.tar", "good");
    component("B.tar", c.signatureOfB);
    component("C.tar", "good");
    Installation local(true, nullptr, "", nullptr, DefaultValues{});
    local.IOHandler = global::DefaultIOHandler();
    local.Args.ExtractPath = target.string();
    local.ValidateFileSignature = inst.ValidateFileSignature;
    if (c.change) c.change(local);
    auto outcome = extractAssets(local, base::Context());
    EXPECT_EQ(outcome.code, c.code);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->text(), c.message);
    auto left = names(target);
    EXPECT_TRUE(left.contains("A-dir"));
    EXPECT_FALSE(left.contains("A.tar"));
    EXPECT_FALSE(left.contains("B-dir"));
    EXPECT_TRUE(left.contains("B.tar"));
    EXPECT_TRUE(left.contains("C.tar"));
    EXPECT_FALSE(left.contains("C-dir"));
  }

  fs::remove_all(target);
  fs::create_directories(target);
  writeFile(target / "D.tar", std::string(1024, 'x'));
  writeFile(target / "D.tar.minisig", "good");
  auto damaged = extractAssets(inst, base::Context());
  EXPECT_EQ(damaged.code, 405);
  EXPECT_EQ(damaged.error->text(), "die Datei " + (target / "D.tar").string() +
                                       " konnte nicht extrahiert werden: tar: invalid checksum field");
}

TEST_F(ArchiveStepsTest, FailedRemovalsAreCollectedInAWarning) {
  ZRK_NEEDS_TOOL("tar");
  component("A.tar", "good");
  inst.IOHandler.Remove = [](const fs::path& path) -> base::Result<void> {
    return base::fail(base::Error("busy " + path.filename().string()));
  };
  auto outcome = extractAssets(inst, base::Context());
  EXPECT_EQ(outcome.code, 17);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(base::isWarning(*outcome.error));
  const auto a = (target / "A.tar").string();
  EXPECT_EQ(outcome.error->text(), "die Datei " + a + " konnte nicht entfernt werden: busy A.tar\n" +
                                       "die Signatur-Datei " + a + ".minisig konnte nicht entfernt werden: busy A.tar.minisig");
  EXPECT_TRUE(fs::exists(target / "A-dir" / "file.txt"));

  inst.ShellConfiguration.InstallPath = target.string();
  auto index = removeIndexFiles(inst, base::Context());
  EXPECT_EQ(index.code, 17);
  EXPECT_EQ(index.error->text(), "konnte Datei " + (target / "index.json.minisig").string() +
                                     " nicht löschen: busy index.json.minisig\nkonnte Datei " +
                                     (target / "index.json").string() + " nicht löschen: busy index.json");
}

class PayloadStepsTest : public ArchiveStepsTest {
 protected:
  // An embedded tree whose payload is a gzip-compressed tar of `members` made by GNU tar.
  void embed(const std::map<std::string, std::string>& members) {
    auto src = dir / "members";
    fs::create_directories(src);
    std::string list;
    for (const auto& [name, content] : members) {
      writeFile(src / name, content);
      list += " " + shellQuote(name);
    }
    auto gz = dir / "payload.tar.gz";
    ASSERT_EQ(runCommand("tar -czf " + shellQuote(gz.string()) + " -C " + shellQuote(src.string()) + list).exitCode, 0);
    useContainer(gz);
  }
  void useContainer(const fs::path& file) {
    inst.PayloadFileSystem = std::make_shared<payload::PayloadFileSystem>(
        file, std::vector<payload::EmbeddedEntry>{{"files/payload.tar.gz", 0, fs::file_size(file)}});
  }
};

TEST_F(PayloadStepsTest, PayloadUnpacksIntoTheTargetAndTheUpdaterFolder) {
  ZRK_NEEDS_TOOL("tar");
  embed({{"DRX.tar", "drx"}, {"DRX.tar.minisig", "sig"}, {"index.json", "{}"}});
  inst.Args.ExtractPath = (target / "new" / "deeper").string();
  auto outcome = extractPayload(inst, base::Context());
  ASSERT_EQ(outcome.code, 0) << outcome.error->text();
  EXPECT_EQ(names(target / "new" / "deeper"), (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "index.json"}));

  fs::create_directories(target / "new" / "deeper" / "Update" / "old" / "tree");
  writeFile(target / "new" / "deeper" / "Update" / "stale.tar", "old");
  auto update = copyUpdateFiles(inst, base::Context());
  ASSERT_EQ(update.code, 0) << update.error->text();
  EXPECT_EQ(names(target / "new" / "deeper" / "Update"),
            (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "index.json"}));
}

TEST_F(PayloadStepsTest, PayloadStepFailures) {
  ZRK_NEEDS_TOOL("tar");
  writeFile(dir / "file", "x");
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::function<steps::Outcome()> run;
    int code;
    std::string messageStart;
  };
  const Case cases[] = {
      {"folder under a file",
       [&] { inst.Args.ExtractPath = (dir / "file" / "sub").string(); },
       [&] { return extractPayload(inst, base::Context()); }, 203, "konnte Extraktionsverzeichnis nicht anlegen: "},
      {"installation folder under a file",
       [&] {
         inst.Args.ExtractPath.clear();
         inst.ShellConfiguration.InstallPath = (dir / "file" / "sub").string();
       },
       [&] { return extractPayload(inst, base::Context()); }, 203, "konnte Installationsverzeichnis nicht anlegen: "},
      {"no payload", [&] { inst.PayloadFileSystem.reset(); },
       [&] { return extractPayload(inst, base::Context()); }, 205, "konnte die Payload-Datei nicht öffnen: "},
      {"damaged payload",
       [&] {
         writeFile(dir / "bad.gz", "not gzip at all");
         useContainer(dir / "bad.gz");
       },
       [&] { return extractPayload(inst, base::Context()); }, 204,
       "konnte Payload-Datei nicht extrahieren: gzip: invalid header"},
      {"damaged payload for the updater",
       [&] {
         writeFile(dir / "bad.gz", "not gzip at all");
         useContainer(dir / "bad.gz");
       },
       [&] { return copyUpdateFiles(inst, base::Context()); }, 204,
       "konnte Daten nicht für Updater entpacken: gzip: invalid header"},
      {"updater folder under a file",
       [&] { inst.Args.ExtractPath = (dir / "file").string(); },
       [&] { return copyUpdateFiles(inst, base::Context()); }, 604,
       "konnte Ordner " + (dir / "file" / "Update").string() + " nicht anlegen: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    inst.Args.ExtractPath = target.string();
    embed({{"a", "1"}});
    c.setUp();
    auto outcome = c.run();
    EXPECT_EQ(outcome.code, c.code);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->text().starts_with(c.messageStart)) << outcome.error->text();
  }
}

TEST_F(ArchiveStepsTest, PermissionsAreSetOnTheFiveExecutablesInOrder) {
  std::vector<fs::path> seen;
  inst.IOHandler.Chmod = [&](const fs::path& path, global::Perms perms) -> base::Result<void> {
    EXPECT_EQ(perms, global::Perms(0755));
    seen.push_back(path);
    if (seen.size() == 3) return base::fail(base::Error("read-only"));
    return {};
  };
  auto outcome = setExecutePermissions(inst, base::Context());
  const std::vector<fs::path> expected = {target / "zrk.exe", target / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe",
                                          target / "WOT" / "QuenzRZ.ZRK.WOT.Service.exe"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(outcome.code, 501);
  EXPECT_EQ(outcome.error->text(), "konnte Ausführrechte für " + expected[2].string() + " nicht vergeben: read-only");
  EXPECT_EQ(executablePaths(target).back(), target / "GUI" / "QuenzRZ.ZRK.GUI.Service.exe");
}

}  // namespace
}  // namespace zrk::installer
