// File-system faults injected into extract mode at the first, a middle and the last call of
// every operation it uses: the run fails with its exit code and says so (or, where the fault is
// tolerated, delivers everything), keeps the user's own files, and the next run repairs it.

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "console/console.h"
#include "crypto/blake2b.h"
#include "crypto/codec.h"
#include "e2e/faulty_io.h"
#include "installer/execute_mode.h"
#include "installer/installation.h"
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "support/build_paths.h"
#include "support/command.h"
#include "support/machine_folders.h"
#include "support/temp_dir.h"

namespace zrk::e2e {
namespace {

namespace fs = std::filesystem;
using zrk::testing::kDevPub;
using zrk::testing::kInstaller;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;
using zrk::testing::writeFile;

// The IOHandler of a real run: the platform's operations and the signature verifier.
global::IOHandler realIO() {
  auto io = global::DefaultIOHandler();
  io.MinisignVerify = [](base::Reader& data, std::string_view signature, const payload::PublicKey& pk) {
    return payload::MinisignVerify(data, signature, pk);
  };
  io.OpenVerified = [](const fs::path& path, const payload::PublicKey& pk) -> base::Result<std::unique_ptr<base::Reader>> {
    auto reader = payload::OpenVerified(path, pk);
    if (!reader) return base::fail(reader.error());
    return std::unique_ptr<base::Reader>(std::move(*reader));
  };
  return io;
}

// Relative path -> content digest of every file below `folder`.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string content = readFile(entry.path());
    auto digest = crypto::blake2b512(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    tree[entry.path().lexically_relative(folder).generic_string()] = digest ? crypto::hexEncode(*digest) : "?";
  }
  return tree;
}

// The files of `expected` that `actual` lacks or holds with other content.
std::vector<std::string> missingOrChanged(const std::map<std::string, std::string>& expected,
                                          const std::map<std::string, std::string>& actual) {
  std::vector<std::string> out;
  for (const auto& [path, digest] : expected) {
    auto it = actual.find(path);
    if (it == actual.end() || it->second != digest) out.push_back(path);
  }
  return out;
}

struct RunResult {
  int code = -1;
  std::string console;
};

class FaultInjectionTest : public zrk::testing::MachineTest {
 protected:
  void SetUp() override {
    auto embedded = payload::openEmbeddedPayload(kInstaller);
    if (!embedded) GTEST_SKIP() << "the installer carries no payload: " << embedded.error().text();
    files_ = std::make_shared<const payload::PayloadFileSystem>(std::move(embedded->files));
    signature_ = embedded->signature;
    auto pk = payload::parsePublicKey(readFile(kDevPub));
    ASSERT_TRUE(pk) << pk.error().text();
    pk_ = *pk;
  }

  // Extract mode into `folder` through `io`, in this process, as start-up wires it.
  RunResult extract(const fs::path& folder, const global::IOHandler& io) {
    std::ostringstream out;
    std::ostringstream err;
    auto mh = console::New(true, out, err, nullptr);
    installer::Installation inst(true, mh, "2026-4-0108", nullptr, installer::DefaultValues{});
    inst.isUnitTest = true;
    inst.IOHandler = io;
    inst.MinisignPK = pk_;
    inst.PayloadFileSystem = files_;
    inst.PayloadSignature = signature_;
    inst.ValidateFileSignature = [](const fs::path& path, const payload::PublicKey& pk) {
      return payload::ValidateFileSignature(path, pk);
    };
    inst.ConfigDir = [this] { return machine.configDir(); };
    installer::Args args;
    args.ExtractPath = folder.string();
    args.Silent = true;
    args.IsTest = true;
    int code = installer::ExecuteMode(inst, "1.1.3", false, args, out);
    return {code, out.str() + err.str()};
  }

  std::shared_ptr<const payload::PayloadFileSystem> files_;
  std::string signature_;
  payload::PublicKey pk_;
};

// Every how many faults of the table are run: ZRK_FAULT_STRIDE (CI runs the Windows build,
// where each extraction is slow under Wine, at a coarser stride); by default the full table.
size_t faultStride() {
  const char* set = std::getenv("ZRK_FAULT_STRIDE");
  const int stride = set ? std::atoi(set) : 1;
  return stride > 1 ? static_cast<size_t>(stride) : 1;
}

TEST_F(FaultInjectionTest, AFailingFileOperationAtAnyPointOfAnExtractionIsReportedAndRepaired) {
  FaultyIO faulty;
  const auto io = faulty.wrap(realIO());

  // A clean run gives the reference tree and the calls of each operation.
  const fs::path folder = dir / "out";
  faulty.reset();
  auto clean = extract(folder, io);
  ASSERT_EQ(clean.code, 0) << clean.console;
  const auto expected = treeOf(folder);
  const auto calls = faulty.calls();

  // Writing operations fail as a full disk does, the others as a denied access.
  const std::set<std::string> writing = {"Copy", "CopyAll", "CopyDir", "CopyFile", "Create", "CopyN", "WriteFile", "MkdirAll",
                                         "MkdirTemp", "OpenFile"};
  std::vector<FaultyIO::Fault> faults;
  for (const auto& [operation, count] : calls) {
    const base::Error error = writing.contains(operation)
                                  ? base::Error("write: no space left on device", {base::Kind::Io})
                                  : base::Error(operation + ": access denied", {base::Kind::PermissionDenied});
    for (int call : std::set<int>{1, count / 2 + 1, count}) faults.push_back({operation, call, error});
  }

  const size_t stride = faultStride();
  for (size_t i = 0; i < faults.size(); i += stride) {
    const auto& fault = faults[i];
    SCOPED_TRACE(fault.operation + " call " + std::to_string(fault.call) + " of " + std::to_string(calls.at(fault.operation)));
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / "notes.txt", "the practice's own notes");

    faulty.reset(fault);
    auto failed = extract(folder, io);
    EXPECT_TRUE(faulty.injected());
    if (failed.code == 0) {
      // A tolerated fault (a leftover archive that could not be removed, shown as a warning)
      // must not cost any file.
      EXPECT_EQ(missingOrChanged(expected, treeOf(folder)), std::vector<std::string>{})
          << "success reported, but the extraction is incomplete\n" << failed.console;
    } else {
      // The run ends with 16 and names the reason.
      EXPECT_EQ(failed.code, 16) << failed.console;
      EXPECT_NE(failed.console.find(fault.error.text()), std::string::npos) << failed.console;
    }
    EXPECT_EQ(readFile(folder / "notes.txt"), "the practice's own notes");

    faulty.reset();
    auto repaired = extract(folder, io);
    ASSERT_EQ(repaired.code, 0) << repaired.console;
    auto tree = treeOf(folder);
    tree.erase("notes.txt");
    EXPECT_EQ(missingOrChanged(expected, tree), std::vector<std::string>{});
    EXPECT_EQ(missingOrChanged(tree, expected), std::vector<std::string>{}) << "left over after the repair";
    EXPECT_EQ(readFile(folder / "notes.txt"), "the practice's own notes");
  }
}

// A real full disk: the extraction folder on a small tmpfs, mounted in a mount namespace of the
// test's own (unshare), so the machine's mounts stay untouched.
TEST_F(FaultInjectionTest, AFullDiskStopsTheExtractionWhichRepairsOnceThereIsRoom) {
  if (runCommand("unshare -Urm true 2>/dev/null").exitCode != 0) GTEST_SKIP() << "no mount namespaces here";
  auto q = [](const fs::path& p) { return shellQuote(p.string()); };
  fs::create_directories(dir / "disk");
  const fs::path disk = dir / "disk";
  const fs::path out = disk / "out";
  const std::string extract = q(kInstaller) + " -silent -test -extract=" + q(out);

  // The reference: the same folder on a disk with room.
  auto reference = runCommand("unshare -Urm sh -c " + shellQuote("mount -t tmpfs -o size=256m tmpfs " + q(disk) + " && " +
                                                                 extract + " && cp -a " + q(out) + " " + q(dir / "reference")));
  ASSERT_EQ(reference.exitCode, 0) << reference.output;

  for (const char* size : {"64k", "3m", "6m", "9m"}) {
    SCOPED_TRACE(std::string("disk of ") + size);
    fs::remove_all(dir / "first.txt");
    // First run on the small disk, then the disk grows and the second run must repair. The
    // remount names type and source: without them it fails in a normal user's namespace.
    const std::string script = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs " + q(disk) + " && mkdir -p " +
                               q(out) + " && echo mine > " + q(out / "notes.txt") + " && { " + extract + " > " +
                               q(dir / "first.txt") + " 2>&1; echo $? >> " + q(dir / "first.txt") +
                               "; } && mount -t tmpfs -o remount,size=256m tmpfs " + q(disk) + " && " + extract + " 2>&1 && cat " +
                               q(out / "notes.txt") + " && diff -r -x notes.txt " + q(dir / "reference") + " " + q(out);
    auto result = runCommand("unshare -Urm sh -c " + shellQuote(script) + " 2>&1");
    const std::string first = readFile(dir / "first.txt");
    EXPECT_TRUE(first.ends_with("\n16\n")) << first;
    EXPECT_NE(first.find("No space left on device"), std::string::npos) << first;
    EXPECT_NE(first.find("Extraktion ist mit Exit Code 16 fehlgeschlagen"), std::string::npos) << first;
    EXPECT_EQ(result.exitCode, 0) << "the second run did not repair the extraction:\n" << result.output;
    EXPECT_NE(result.output.find("mine"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace zrk::e2e
