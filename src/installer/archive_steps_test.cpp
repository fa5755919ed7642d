/*
 * Runs the unpacking steps on archives built and signed at run time in a temporary folder, and
 * compares exit codes, error texts and the files left behind. Three fixtures build on one another:
 * the first signs single component archives, the second wraps members into a gzip-compressed
 * payload, the third adds a configuration folder so that the signature step starts the pass over
 * the payload. All share one Installation, whose fields carry state from step to step, so the
 * tests call the steps in the order of a real run and reset fields before repeating one. Failures
 * are provoked by cut or foreign bytes, by paths under a regular file and by replaced IOHandler
 * functions.
 */
#include "installer/archive_steps.h"

#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "archive/gzip.h"
#include "archive/test_streams.h"
#include "crypto/sha.h"
#include "demo_suite.h"
#include "signer.h"
#include "suite_builder.h"
#include "installer/payload_pass.h"
#include "installer/signature_steps.h"
#include "payload/embedded.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::installer {
namespace {

using zrk::testing::fileNames;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;
namespace fs = std::filesystem;

// A hand-made tar: folder and file entries, then the end blocks.
std::string tarOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // A name ending in "/" becomes a folder entry, which is a header without data. Any other name
  // gets a header carrying its content size, followed by the content.
  std::string out;
  for (const auto& [name, content] : entries) {
    if (name.ends_with("/")) {
      out += archive::testing::header(name, '5', 0);
      continue;
    }
    out += archive::testing::header(name, '0', content.size()) + content;
    // Tar data comes in blocks of 512 bytes, so the content is filled up with zeros. A first file
    // of 12 bytes gives 512 + 12 = 524, and (524 + 511) / 512 * 512 = 1024. A size already on a
    // block boundary stays as it is, so empty content adds no block.
    out.resize((out.size() + 511) / 512 * 512, '\0');
  }
  // Two zero blocks of 512 bytes mark the end of the archive. A reader that runs out of data
  // before them can tell that the archive was cut.
  return out + std::string(1024, '\0');
}

// A component whose top folder is "<stem>-dir" holding "file.txt".
std::string componentTar(const std::string& stem) {
  return tarOf({{stem + "-dir/", ""}, {stem + "-dir/file.txt", "content of " + stem}});
}

// The Installation works on real files below `dir`, with a key pair belonging to this test object.
// The constructor body may use `key` and `target` although they are declared further down, because
// all members are initialised before the body runs.
class ArchiveStepsTest : public zrk::testing::TempDirTest {
 protected:
  ArchiveStepsTest() : inst(true, nullptr, "2026-4-0108", nullptr, DefaultValues{}) {
    inst.IOHandler = global::DefaultIOHandler();
    // With ExtractPath set, the target folder and the updater folder both lie inside the temporary
    // folder. Left empty, the steps would turn to InstallPath and to the default configuration
    // directory.
    inst.Args.ExtractPath = target.string();
    fs::create_directories(target);
    inst.MinisignPK = key.publicKey();
  }

  // Writes the archive `name` into the target folder with a signature of `signedContent`
  // (the archive itself when nullopt); no signature file when `withSignature` is false.
  void component(const std::string& name, const std::string& content, std::optional<std::string> signedContent = {},
                 bool withSignature = true) {
    writeFile(target / name, content);
    if (!withSignature) return;
    // signFile takes a path, so the bytes to sign need a file of their own. It lies beside the
    // target folder, not in it, so tree() does not list it. Signing a separate file is also what
    // lets a test pair an archive with a signature of other bytes.
    const auto toSign = dir / "to-sign";
    writeFile(toSign, signedContent.value_or(content));
    auto text = payloadtool::signFile(toSign, key, 1767139200);
    // A failed ASSERT returns from this helper and not from the test that called it, and it needs
    // a function returning void.
    ASSERT_TRUE(text) << text.error().text();
    writeFile(target / (name + ".minisig"), *text);
  }

  // Every name below the target folder, "/" after folders.
  std::set<std::string> tree() {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
      // The generic form uses "/" on every platform, so the expected sets can be written with one
      // separator.
      auto rel = it->path().lexically_relative(target).generic_string();
      out.insert(it->is_directory() ? rel + "/" : rel);
    }
    return out;
  }

  const payloadtool::SecretKey key = *payloadtool::generateSecretKey();
  Installation inst;
  const fs::path target = dir / "target";
};

// The mixed letter case of "b.TAR" shows that the extension is compared without regard to case,
// while "integrity.json" has another extension and must stay untouched.
TEST_F(ArchiveStepsTest, AssetsAreVerifiedUnpackedAndRemoved) {
  component("A.tar", componentTar("A"));
  component("b.TAR", componentTar("b"));
  // This archive has a plain file at its top level instead of a folder, so the move into place
  // must handle both kinds of entry.
  component("zrk.exe.tar", tarOf({{"zrk.exe", "shell"}}));
  writeFile(target / "integrity.json", "{}");
  auto outcome = extractAssets(inst, base::Context());
  ASSERT_EQ(outcome.code, 0) << (outcome.error ? outcome.error->text() : "");
  // The exact comparison also proves that the archives, their signature files and the staging
  // folders are gone, since a leftover name would make the sets differ.
  EXPECT_EQ(tree(), (std::set<std::string>{"A-dir/", "A-dir/file.txt", "b-dir/", "b-dir/file.txt", "integrity.json",
                                           "zrk.exe"}));
  EXPECT_EQ(readFile(target / "b-dir" / "file.txt"), "content of b");

  // A second component into the same folder merges into the folders already there.
  writeFile(target / "A-dir" / "kept.txt", "kept");
  // The archive brings its own "A-dir/" entry although that folder exists by now. The file in both
  // is replaced, and "kept.txt", which the archive does not know, must survive the move.
  component("A.tar", tarOf({{"A-dir/", ""}, {"A-dir/file.txt", "new content"}}));
  auto single = extractAndValidate(target, global::DirEntry{"A.tar"}, inst.IOHandler, inst.MinisignPK);
  ASSERT_EQ(single.code, 0) << single.error->text();
  EXPECT_EQ(readFile(target / "A-dir" / "file.txt"), "new content");
  EXPECT_EQ(readFile(target / "A-dir" / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(target / "A.tar.zrk-staging"));
}

// Each case damages the middle archive B of A, B, C: A is unpacked and removed, B and C stay
// packed, and nothing of B or C reaches the folder, not even a staging folder.
TEST_F(ArchiveStepsTest, AFailingArchiveLeavesNothingOfItselfAndStopsTheStep) {
  const std::string t = (target / "B.tar").string();
  const std::string good = componentTar("B");
  struct Case {
    std::string name;
    std::function<void()> makeB;
    std::function<void(Installation&)> change;
    int code;
    std::string message;  // the start of the error text
  };
  // The third case is both unreadable as tar and wrongly signed, and expects 402: the signature
  // verdict wins over the unpacking error met in the same pass. With a matching signature the same
  // 1024 bytes give 405. The cut archive keeps the two headers of B and loses the data block and
  // the end blocks.
  const Case cases[] = {
      {"missing signature", [&] { component("B.tar", good, {}, false); }, {}, 402,
       "konnte die Signatur der Datei '" + t + "' nicht prüfen: open " + t + ".minisig: "},
      {"signature of other bytes", [&] { component("B.tar", good, good + "x"); }, {}, 402,
       "konnte die Signatur der Datei '" + t + "' nicht prüfen: die Validierung der Signatur war nicht erfolgreich"},
      {"damaged archive with a wrong signature", [&] { component("B.tar", std::string(1024, 'x'), "other"); }, {}, 402,
       "konnte die Signatur der Datei '" + t + "' nicht prüfen: die Validierung der Signatur war nicht erfolgreich"},
      {"cannot open", [&] { component("B.tar", good); },
       [](Installation& i) {
         // The lambda keeps a copy of the previous function, taken before the assignment. Calling
         // i.IOHandler.Open from inside would call the lambda itself without end. Files other than
         // "B.tar" still open normally, so the failure belongs to that archive alone.
         i.IOHandler.Open = [open = i.IOHandler.Open](const fs::path& path) -> base::Result<std::unique_ptr<global::File>> {
           if (path.filename() == "B.tar") return base::fail(base::Error("no access"));
           return open(path);
         };
       },
       404, "die Datei " + t + " konnte nicht geöffnet werden: no access"},
      {"damaged archive, correctly signed", [&] { component("B.tar", std::string(1024, 'x')); }, {}, 405,
       "die Datei " + t + " konnte nicht extrahiert werden: tar: invalid checksum field"},
      {"signed archive cut short", [&] { component("B.tar", good.substr(0, 1024)); }, {}, 405,
       "die Datei " + t + " konnte nicht extrahiert werden: tar: unexpected end of archive"},
      // A signed archive carrying an entry named like a later archive must not replace it.
      {"entry named like a later archive", [&] { component("B.tar", tarOf({{"C.tar", "replaced"}, {"c.tar.minisig", "x"}})); },
       {}, 405,
       "die Datei " + t + " konnte nicht extrahiert werden: tar: refusing entry \"C.tar\": it would replace a member of the payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, because the previous one leaves B, C and the unpacked
    // A behind.
    fs::remove_all(target);
    fs::create_directories(target);
    component("A.tar", componentTar("A"));
    c.makeB();
    component("C.tar", componentTar("C"));
    // A new Installation per case keeps a replaced Open function from reaching the cases after it.
    Installation local(true, nullptr, "", nullptr, DefaultValues{});
    local.IOHandler = global::DefaultIOHandler();
    local.Args.ExtractPath = target.string();
    local.MinisignPK = key.publicKey();
    if (c.change) c.change(local);
    auto outcome = extractAssets(local, base::Context());
    EXPECT_EQ(outcome.code, c.code);
    ASSERT_TRUE(outcome.error);
    // The start of the text is compared because the reason after "open ...: " comes from the
    // operating system and differs between platforms.
    EXPECT_TRUE(outcome.error->text().starts_with(c.message)) << outcome.error->text();
    auto left = tree();
    for (const auto& name : {"B.tar", "C.tar", "C.tar.minisig", "A-dir/file.txt"}) EXPECT_TRUE(left.contains(name)) << name;
    // Takes out the names that may remain, so that anything else makes the set below non-empty. A
    // leftover "A.tar" does not begin with "A-dir/" and would show up, as would the lower-case
    // "c.tar.minisig" of the last case on a file system that tells case apart.
    std::erase_if(left, [](const std::string& name) { return name.starts_with("A-dir/") || name.starts_with("B.tar") ||
                                                             name.starts_with("C.tar"); });
    EXPECT_EQ(left, std::set<std::string>{});
    // The prefixes "B.tar" and "C.tar" erased above cover the staging names too, so these folders
    // need a check of their own.
    EXPECT_FALSE(fs::exists(target / "B.tar.zrk-staging"));
    EXPECT_FALSE(fs::exists(target / "C.tar.zrk-staging"));
    EXPECT_EQ(readFile(target / "C.tar"), componentTar("C"));
  }
}

TEST_F(ArchiveStepsTest, FailedRemovalsAreCollectedInAWarning) {
  component("A.tar", componentTar("A"));
  // Each removal fails with a text naming its file, so the messages below show which removals were
  // tried and in which order. A failure does not stop the next one: archive first, then signature.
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

  // removeIndexFiles reads InstallPath rather than ExtractPath. Neither index file was created
  // here, so both messages stem from the replaced Remove function, the signature file again before
  // the failure of "index.json".
  inst.ShellConfiguration.InstallPath = target.string();
  auto index = removeIndexFiles(inst, base::Context());
  EXPECT_EQ(index.code, 17);
  EXPECT_EQ(index.error->text(), "konnte Datei " + (target / "index.json.minisig").string() +
                                     " nicht löschen: busy index.json.minisig\nkonnte Datei " +
                                     (target / "index.json").string() + " nicht löschen: busy index.json");
}

class PayloadStepsTest : public ArchiveStepsTest {
 protected:
  // An embedded tree whose payload is a gzip-compressed tar of `members`.
  void embed(const std::map<std::string, std::string>& members) {
    // The map is ordered by name, so the members enter the archive in that order whatever order
    // the test listed them in.
    std::vector<std::pair<std::string, std::string>> entries(members.begin(), members.end());
    archive::testing::StringWriter gz;
    auto writer = archive::GzipWriter::open(gz);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write(archive::testing::bytes(tarOf(entries))));
    // The compressed stream is complete only after finish, so `gz.text` must not be saved before
    // it.
    ASSERT_TRUE((*writer)->finish());
    writeFile(dir / "payload.tar.gz", gz.text);
    useContainer(dir / "payload.tar.gz");
  }
  void useContainer(const fs::path& file) {
    // The whole file serves as the container, with one entry from offset 0 to its end. The size is
    // taken here, so the file must be fully written before this call. No test sets PayloadPath, so
    // the entry name has to match the value it has from the start.
    inst.PayloadFileSystem = std::make_shared<payload::PayloadFileSystem>(
        file, std::vector<payload::EmbeddedEntry>{{"files/payload.tar.gz", 0, fs::file_size(file)}});
  }
};

TEST_F(PayloadStepsTest, PayloadUnpacksIntoTheTargetAndTheUpdaterFolder) {
  const std::map<std::string, std::string> members = {
      {"DRX.tar", archive::testing::sampleData(300'000)}, {"DRX.tar.minisig", "sig"}, {"index.json", "{}"}};
  // Two levels of this path do not exist yet, so the step has to create the parents as well.
  const fs::path extract = target / "new" / "deeper";
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "written once into both folders" : "inflated again for the updater");
    fs::remove_all(target);
    embed(members);
    inst.Args.ExtractPath = extract.string();
    inst.StageUpdateFiles = false;
    // The returned step is dropped. Building it sets StageUpdateFiles, and that must happen before
    // extractPayload looks at the flag.
    if (staged) (void)CopyUpdateFilesStep(inst);
    auto outcome = extractPayload(inst, base::Context());
    ASSERT_EQ(outcome.code, 0) << outcome.error->text();
    EXPECT_EQ(fileNames(extract), staged ? (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "index.json", "Update.zrk-staging"})
                                     : (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "index.json"}));

    // Old content with nested folders and a stray archive shows that the updater folder is emptied
    // in depth and not just written over.
    fs::create_directories(extract / "Update" / "old" / "tree");
    writeFile(extract / "Update" / "stale.tar", "old");
    // The staged files need no second reading of the payload.
    if (staged) inst.PayloadFileSystem.reset();
    auto update = copyUpdateFiles(inst, base::Context());
    ASSERT_EQ(update.code, 0) << update.error->text();
    EXPECT_EQ(fileNames(extract), (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "index.json", "Update"}));
    EXPECT_EQ(fileNames(extract / "Update"), (std::set<std::string>{"DRX.tar", "DRX.tar.minisig", "index.json"}));
    for (const auto& [name, content] : members) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which for
      // "DRX.tar" are 300,000 bytes each.
      EXPECT_TRUE(readFile(extract / name) == content) << name;
      EXPECT_TRUE(readFile(extract / "Update" / name) == content) << name;
    }
  }
}

TEST_F(PayloadStepsTest, AFailedPayloadLeavesNoStagedUpdaterFiles) {
  const std::string whole = [&] {
    embed({{"DRX.tar", archive::testing::sampleData(200'000)}});
    return readFile(dir / "payload.tar.gz");
  }();
  // Half of the compressed stream still begins with a valid gzip header, so unpacking starts and
  // fails on the way, after files may have been written.
  writeFile(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  useContainer(dir / "cut.tar.gz");
  (void)CopyUpdateFilesStep(inst);
  auto outcome = extractPayload(inst, base::Context());
  EXPECT_EQ(outcome.code, 204);
  EXPECT_FALSE(fs::exists(target / "Update.zrk-staging"));
  // An empty StagedUpdateFiles keeps copyUpdateFiles from taking over half-written members.
  EXPECT_FALSE(inst.StagedUpdateFiles);
  EXPECT_FALSE(fs::exists(target / "DRX.tar"));
}

TEST_F(PayloadStepsTest, AnUpdaterFolderThatIsALinkIsRefusedAndNothingIsDeletedThroughIt) {
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  writeFile(outside / "precious.txt", "keep me");
  std::error_code noLinks;
  fs::create_directory_symlink(outside, target / "Update", noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links on this file system";
  embed({{"DRX.tar", "drx"}});
  // Both rounds use the same link, so the second also relies on the first having left it in place.
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "inflated again");
    inst.StageUpdateFiles = staged;
    ASSERT_EQ(extractPayload(inst, base::Context()).code, 0);
    auto outcome = copyUpdateFiles(inst, base::Context());
    EXPECT_EQ(outcome.code, 604);
    ASSERT_TRUE(outcome.error);
    const auto update = (target / "Update").string();
    EXPECT_EQ(outcome.error->text(), "konnte Ordner " + update + " nicht anlegen: " + update +
                                         " ist eine Verknüpfung (symbolischer Link oder Verzeichnisverbindung); "
                                         "durch sie wird nichts gelöscht oder geschrieben");
    EXPECT_EQ(fileNames(outside), std::set<std::string>{"precious.txt"});
    EXPECT_EQ(readFile(outside / "precious.txt"), "keep me");
    // In the staged round extractPayload did create this folder, so the refusal must clean it up
    // too.
    EXPECT_FALSE(fs::exists(target / "Update.zrk-staging"));
  }
}

// The SHA-256 of every file below `root` by its relative path, except the names in `skip`.
std::map<std::string, std::string> fileHashes(const fs::path& root, const std::set<std::string>& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).generic_string();
    // Compares the first path component: "Update/DRX.tar" gives "Update". For a name without "/"
    // find returns npos and substr yields the whole name, so top-level files can be skipped as
    // well.
    if (skip.contains(rel.substr(0, rel.find('/')))) {
      // Keeps the iterator from descending into a skipped folder and so saves reading a tree whose
      // entries would all be passed over.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Folders get no entry in the map, so comparisons built on it do not notice an empty folder.
    if (!it->is_regular_file()) continue;
    auto sum = crypto::sha256(archive::testing::bytes(readFile(it->path())));
    out[rel] = sum ? fmt::format("{:02x}", fmt::join(*sum, "")) : "unreadable";
  }
  return out;
}

// A whole demo suite goes through the three unpacking steps: the target folder ends up with
// exactly the suite's files and the updater folder with exactly the payload's members.
TEST_F(PayloadStepsTest, ADemoSuiteUnpacksToExactlyItsOwnFiles) {
  payloadtool::DemoOptions demo;
  demo.outDir = dir / "suite";
  demo.size = 3'000'000;
  ASSERT_TRUE(payloadtool::generateDemoSuite(demo));
  payloadtool::BuildOptions build;
  build.suiteDir = demo.outDir;
  build.output = dir / "payload.tar.gz";
  build.key = key;
  build.timestamp = 1767139200;
  build.version = "2026-4-0108";
  auto built = payloadtool::buildPayload(build);
  ASSERT_TRUE(built) << built.error().text();
  useContainer(build.output);
  (void)CopyUpdateFilesStep(inst);

  ASSERT_EQ(extractPayload(inst, base::Context()).code, 0);
  // Taken before extractAssets, which removes the component archives from the target folder. The
  // staging folder is left out because it holds a second copy of the members.
  const auto members = fileHashes(target, {"Update.zrk-staging"});
  EXPECT_TRUE(members.contains("DRX.tar") && members.contains("index.json.minisig"));
  auto update = copyUpdateFiles(inst, base::Context());
  ASSERT_EQ(update.code, 0) << update.error->text();
  auto assets = extractAssets(inst, base::Context());
  ASSERT_EQ(assets.code, 0) << assets.error->text();

  EXPECT_EQ(fileHashes(target / "Update"), members);
  // The index and integrity files came with the payload and are not part of the suite, and
  // "Update" holds the packed members, so these names are left out on the target's side.
  EXPECT_EQ(fileHashes(target, {"Update", "index.json", "index.json.minisig", "integrity.json", "integrity.json.minisig"}),
            fileHashes(demo.outDir));
}

TEST_F(PayloadStepsTest, PayloadStepFailures) {
  // A regular file where a parent folder is needed makes creating a folder fail without any change
  // of permissions.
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
         // Clearing ExtractPath makes the step fall back to InstallPath, which also changes the
         // error text from extraction to installation folder.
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
    // Restores a working path and payload before each case, so that setUp breaks just one thing
    // and nothing carries over from the case before.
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
    // The path is recorded before the failure is returned, so `seen` holds three entries, the
    // failing one included. A fourth would mean that the step went on after the error.
    if (seen.size() == 3) return base::fail(base::Error("read-only"));
    return {};
  };
  auto outcome = setExecutePermissions(inst, base::Context());
  const std::vector<fs::path> expected = {target / "zrk.exe", target / "DRX" / "QuenzRZ.ZRK.DRX.Service.exe",
                                          target / "WOT" / "QuenzRZ.ZRK.WOT.Service.exe"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(outcome.code, 501);
  EXPECT_EQ(outcome.error->text(), "konnte Ausführrechte für " + expected[2].string() + " nicht vergeben: read-only");
  // The step stopped at the third path, so the end of the list is checked through executablePaths.
  EXPECT_EQ(executablePaths(target).back(), target / "GUI" / "QuenzRZ.ZRK.GUI.Service.exe");
}

// The one pass over the payload that the payload's signature step starts when a configuration
// folder is attached: the unpacking steps after it take their files from its staging.
class PayloadPassTest : public PayloadStepsTest {
 protected:
  PayloadPassTest() {
    // The signature step starts the pass when this function is set and StreamPayload is true.
    // Tests that need the step-by-step way take the function out again.
    inst.ConfigDir = [this] { return configDir; };
    fs::create_directories(configDir);
    // Every file opened for writing, to see where the work went.
    auto open = inst.IOHandler.OpenFile;
    inst.IOHandler.OpenFile = [this, open](const fs::path& path, global::OpenFlags flags, global::Perms perms) {
      {
        // The pass opens files from its own threads, so the list needs the lock. The block ends
        // before the real open, which therefore runs outside the lock.
        std::lock_guard lock(openedMutex);
        opened.push_back(path);
      }
      return open(path, flags, perms);
    };
  }

  // A signed payload of a demo suite of `size` bytes, as the embedded payload; the suite
  // stays in dir/"suite".
  void demoPayload(std::uint64_t size) {
    payloadtool::DemoOptions demo;
    demo.outDir = dir / "suite";
    demo.size = size;
    ASSERT_TRUE(payloadtool::generateDemoSuite(demo));
    payloadtool::BuildOptions build;
    build.suiteDir = demo.outDir;
    build.output = dir / "payload.tar.gz";
    build.key = key;
    build.timestamp = 1767139200;
    build.version = "2026-4-0108";
    auto built = payloadtool::buildPayload(build);
    ASSERT_TRUE(built) << built.error().text();
    useContainer(build.output);
    inst.PayloadSignature = readFile(dir / "payload.tar.gz.minisig");
  }

  // The unpacking steps of extract mode in their order; the first code that is not 0.
  int extract() {
    // Clears what an earlier run left, so that one test can call this twice with different
    // settings.
    inst.Pass.reset();
    inst.StreamPayload = false;
    inst.StageUpdateFiles = false;
    // Building the list already sets StreamPayload and StageUpdateFiles, before any step runs. The
    // signature step comes first and must find both, because it is the one that starts the pass.
    const std::vector<steps::StepFunction> list = {VerifyPayloadSignatureStep(inst), ExtractPayloadStep(inst),
                                                   CopyUpdateFilesStep(inst), VerifyIndexSignatureStep(inst),
                                                   ExtractAssetsStep(inst)};
    for (const auto& step : list) {
      auto outcome = step(base::Context());
      if (outcome.code != 0) return outcome.code;
    }
    return 0;
  }

  std::size_t openedBelow(const fs::path& folder) {
    std::lock_guard lock(openedMutex);
    return std::count_if(opened.begin(), opened.end(), [&](const fs::path& path) {
      // For a path outside `folder` the relative path begins with "..", as "../a" for "dir/a" seen
      // from "dir/b". It is empty when the two have no common root, and then begin() must not be
      // dereferenced, hence the order of the checks.
      return !path.lexically_relative(folder).empty() && *path.lexically_relative(folder).begin() != "..";
    });
  }

  const fs::path configDir = dir / "config";
  std::mutex openedMutex;
  std::vector<fs::path> opened;
};

// Byte for byte the same trees as the step-by-step way, and no component archive ever written
// into the target folder: its bytes went once into "Update" and once, unpacked, into place.
TEST_F(PayloadPassTest, OnePassGivesTheSameTreesWithEveryByteWrittenOnce) {
  demoPayload(3'000'000);
  const fs::path stepByStep = dir / "step-by-step";
  inst.Args.ExtractPath = stepByStep.string();
  fs::create_directories(stepByStep);
  // Without the configuration folder no pass starts, so this run yields the reference trees.
  auto config = std::exchange(inst.ConfigDir, nullptr);
  ASSERT_EQ(extract(), 0);
  EXPECT_FALSE(inst.Pass);

  inst.ConfigDir = config;
  inst.Args.ExtractPath = target.string();
  opened.clear();
  ASSERT_EQ(extract(), 0);
  ASSERT_TRUE(inst.Pass);
  EXPECT_EQ(fileHashes(target), fileHashes(stepByStep));
  // Files opened in subfolders of the target are fine, since staging lies there. A file opened
  // directly in the target would mean that a member was written in place instead of being moved
  // there.
  for (const auto& path : opened) EXPECT_NE(path.parent_path(), target) << path;
  // Releasing the pass removes its staging. Comparing again shows that the files already moved
  // into place do not go with it.
  inst.Pass.reset();
  EXPECT_EQ(fileHashes(target), fileHashes(stepByStep));
}

// Passes a source on once `open` holds; until then its first read waits (at most 20 s).
class GatedReader : public base::Reader {
 public:
  GatedReader(std::unique_ptr<base::Reader> source, std::function<bool()> open)
      : source_(std::move(source)), open_(std::move(open)) {}
  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // 2000 waits of 10 ms make the 20 s. After that the read goes ahead anyway, so a pass that
    // writes nothing ends in a failed expectation and not in a hanging test. Once the condition
    // holds, the loop ends without sleeping.
    for (int i = 0; i < 2000 && !open_(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return source_->read(buf);
  }

 private:
  std::unique_ptr<base::Reader> source_;
  std::function<bool()> open_;
};

// The signature step waits for the payload's hash while the inflate runs ahead into staging;
// a payload whose signature fails leaves nothing: no extraction folder, no staging.
TEST_F(PayloadPassTest, APayloadWhoseSignatureFailsLeavesNothingAlthoughItsInflateRanAhead) {
  demoPayload(3'000'000);
  // Signed with the right key but over other bytes, so the signature is well formed and fails on
  // the hash alone.
  writeFile(dir / "other", "another file");
  auto other = payloadtool::signFile(dir / "other", key, 1767139200);
  ASSERT_TRUE(other);
  // Neither level exists beforehand, so the pass creates both and has to take both away again, not
  // just its own staging folder.
  const fs::path never = dir / "never" / "deeper";
  const fs::path root = never / "Payload.zrk-staging";

  // The pass itself, its hash held back until the inflate has written into staging.
  auto pass = PayloadPass::start(
      std::make_unique<GatedReader>(*inst.PayloadFileSystem->open(inst.PayloadPath), [&] { return openedBelow(root) > 0; }),
      *inst.PayloadFileSystem->open(inst.PayloadPath), *inst.PayloadFileSystem->size(inst.PayloadPath), root, true,
      inst.IOHandler);
  ASSERT_TRUE(pass);
  // The answer needs the full hash, and the gated source feeds the hash its first bytes once a
  // file below `root` has been opened. That makes the count checked below certain instead of a
  // matter of timing.
  auto verdict = (*pass)->verifySignature(*other, inst.MinisignPK);
  ASSERT_TRUE(verdict);
  // A signature that does not match is a false value and not an error. The step below turns it
  // into code 202.
  EXPECT_FALSE(*verdict);
  EXPECT_GT(openedBelow(root), 0u);
  (*pass)->discard();
  pass->reset();
  EXPECT_FALSE(fs::exists(dir / "never"));

  // The same through the step: 202, and nothing left.
  inst.PayloadSignature = *other;
  inst.Args.ExtractPath = never.string();
  (void)ExtractPayloadStep(inst);
  auto outcome = verifyPayloadSignature(inst, base::Context());
  EXPECT_EQ(outcome.code, 202);
  EXPECT_FALSE(inst.Pass);
  EXPECT_FALSE(fs::exists(dir / "never"));
  EXPECT_EQ(fileNames(configDir), std::set<std::string>{});
}

// A payload cut short but signed as it is: its signature passes, the payload step reports
// the damage, and the pass leaves nothing once the run ends.
TEST_F(PayloadPassTest, ADamagedPayloadEndsThePayloadStepAndLeavesNoStaging) {
  demoPayload(3'000'000);
  const auto whole = readFile(dir / "payload.tar.gz");
  writeFile(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  useContainer(dir / "cut.tar.gz");
  auto signature = payloadtool::signFile(dir / "cut.tar.gz", key, 1767139200);
  ASSERT_TRUE(signature);
  inst.PayloadSignature = *signature;
  // A rejected signature would have given 202, so 204 shows that the damage surfaced in the
  // payload step.
  EXPECT_EQ(extract(), 204);
  // The Installation still holds the pass, and its staging folder lives as long as the pass does.
  // Resetting it below is what clears the target folder.
  EXPECT_EQ(fileNames(target), std::set<std::string>{"Payload.zrk-staging"});
  inst.Pass.reset();
  EXPECT_EQ(fileNames(target), std::set<std::string>{});
}

}  // namespace
}  // namespace zrk::installer
