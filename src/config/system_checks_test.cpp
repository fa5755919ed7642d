#include "config/port_set.h"
#include "config/free_disk_space.h"

#ifdef ZRK_HAVE_HTTPLIB
#include <httplib.h>
#endif

#include <sstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::config {
namespace {

// A probe that reports the listed ports as busy and records every probe.
struct FakeProbe {
  std::set<PortNumber> busy;
  std::vector<PortNumber> probed;
  PortProbe probe() {
    return [this](std::string_view host, PortNumber port) {
      EXPECT_EQ(host, "localhost");
      probed.push_back(port);
      return busy.contains(port);
    };
  }
};

TEST(FindOpenPortSet, AllFreeBaseSetAfterSevenProbes) {
  FakeProbe fake;
  auto found = FindOpenPortSet(kPortableBasePorts, kPortableTries, kPortableStep, fake.probe());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, kPortableBasePorts);
  EXPECT_EQ(fake.probed, std::vector<PortNumber>(kPortableBasePorts.begin(), kPortableBasePorts.end()));
}

TEST(FindOpenPortSet, BusyFrontendMovesToTheNextSet) {
  FakeProbe fake;
  fake.busy = {22220};
  auto found = FindOpenPortSet(kPortableBasePorts, kPortableTries, kPortableStep, fake.probe());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (PortSet{22320, 22325, 22330, 22340, 22350, 22360, 22370}));
  EXPECT_EQ(fake.probed, (std::vector<PortNumber>{22220, 22320, 22325, 22330, 22340, 22350, 22360, 22370}));
}

TEST(FindOpenPortSet, FirstBusyPortEndsTheSet) {
  FakeProbe fake;
  fake.busy = {22250};
  auto found = FindOpenPortSet(kPortableBasePorts, kPortableTries, kPortableStep, fake.probe());
  ASSERT_TRUE(found);
  EXPECT_EQ(fake.probed, (std::vector<PortNumber>{22220, 22225, 22230, 22240, 22250, 22320, 22325, 22330, 22340, 22350, 22360, 22370}));
}

TEST(FindOpenPortSet, OffsetsAccumulateAndFiveBusyTriesFail) {
  FakeProbe fake;
  fake.busy = {22220, 22320, 22520, 22820, 23220};
  auto found = FindOpenPortSet(kPortableBasePorts, kPortableTries, kPortableStep, fake.probe());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "keinen offenen Satz Ports gefunden");
  EXPECT_EQ(fake.probed, (std::vector<PortNumber>{22220, 22320, 22520, 22820, 23220}));
}

TEST(FindOpenPortSet, NoTriesFindNothing) {
  FakeProbe fake;
  EXPECT_FALSE(FindOpenPortSet(kPortableBasePorts, 0, kPortableStep, fake.probe()));
  EXPECT_TRUE(fake.probed.empty());
}

#ifdef ZRK_HAVE_HTTPLIB
TEST(TestPort, SeesAListeningServerAndItsAbsence) {
  httplib::Server server;
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // The bound socket listens at once; the kernel queues connections before the loop runs.
  EXPECT_TRUE(TestPort("localhost", static_cast<PortNumber>(port)));
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  server.stop();  // closes the listening socket
  thread.join();
  EXPECT_FALSE(TestPort("localhost", static_cast<PortNumber>(port)));
}
#endif

TEST(SetupRunConfig, FillsPortsModulesAndClearsSettings) {
  ShellConfiguration config;
  config.FrontendTLSPort = 1234;
  config.DatabaseDirectory = "anders";
  config.DevSettings = {{"ZRK_SkipUpdate", "true"}};
  config.ServiceMetaInfos = {{"ALT", 1, "alt", ""}};
  SetupRunConfig(config, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(config.FrontendPort, 1);
  EXPECT_EQ(config.FrontendTLSPort, 2);
  EXPECT_EQ(config.BackendPort, 3);
  EXPECT_EQ(config.DatabaseDirectory, "Database");
  EXPECT_TRUE(config.DevSettings.empty());
  EXPECT_EQ(config.ServiceMetaInfos, (std::vector<ServiceMetaInfo>{
                                         {"KTS", 4, "QuenzRZ.ZRK.KTS.Service", "KTS"},
                                         {"DRX", 5, "QuenzRZ.ZRK.DRX.Service", "DRX"},
                                         {"WOT", 6, "QuenzRZ.ZRK.WOT.Service", "WOT"},
                                         {"GUI", 7, "QuenzRZ.ZRK.GUI.Service", "GUI"},
                                     }));
}

TEST(VolumeName, FindsDrivesAndShares) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files\\ZRK", "C:"},
      {"d:relative", "d:"},
      {"\\\\server\\share\\folder", "\\\\server\\share"},
      {"//server/share", "//server/share"},
      {"\\\\server", ""},
      {"\\\\server\\", ""},
      {"\\\\\\share", ""},
      {"relative\\path", ""},
      {"/opt/zrk", ""},
      {"1:\\x", ""},
      {"", ""},
  };
  for (const auto& [path, volume] : cases) EXPECT_EQ(VolumeName(path), volume) << path;
}

TEST(CheckFreeDiskSpace, ReportsTheFreeBytesOfTheFileSystemOfThePath) {
#ifdef _WIN32
  GTEST_SKIP() << "the peer is the stat command of the host";
#endif
  // A path without a volume name counts on the file system that holds it, even before the
  // folder exists; the peer is stat of that file system.
  zrk::testing::TempDir dir;
  const auto peer = zrk::testing::runCommand("stat -f -c '%f %S' " + zrk::testing::shellQuote(dir.path().string()));
  ASSERT_EQ(peer.exitCode, 0);
  std::uint64_t blocks = 0;
  std::uint64_t blockSize = 0;
  std::istringstream fields(peer.output);
  ASSERT_TRUE(fields >> blocks >> blockSize) << peer.output;
  const std::uint64_t expected = blocks * blockSize;
  // Other processes write while the test runs: allow for some change.
  const std::uint64_t tolerance = 512ull * 1024 * 1024;
  EXPECT_NEAR(static_cast<double>(CheckFreeDiskSpace(dir / "noch/nicht/da")), static_cast<double>(expected),
              static_cast<double>(tolerance));
}

TEST(CheckFreeDiskSpace, UnknownVolumeIsZero) { EXPECT_EQ(CheckFreeDiskSpace("Q:\\nirgends"), 0u); }

}  // namespace
}  // namespace zrk::config
