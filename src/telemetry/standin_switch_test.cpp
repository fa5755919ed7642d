// The client of a test build with the process-wide remote switch, both pointed at the local
// stand-in through its endpoints file.

#ifdef ZRK_HAVE_HTTPLIB

#include <thread>

#include <gtest/gtest.h>
#include <zrk/settings.h>

#include "behavior/remote_switch.h"
#include "global/test_endpoints.h"
#include "net/http.h"
#include "platform/environment.h"
#include "standin.h"
#include "standin_run.h"
#include "support/temp_dir.h"
#include "telemetry/telemetry_client.h"

namespace zrk::telemetry {
namespace {

using namespace std::chrono_literals;

TEST(StandInRemoteSwitch, RecordSwitchingErrorLoggingOffStopsSending) {
  if (!global::IsTestFlavour()) GTEST_SKIP() << "only a test build honours the stand-in";
  zrk::testing::TempDir dir;
  auto created = standin::StandIn::Create({.stateDir = dir.path() / "standin"});
  ASSERT_TRUE(created) << created.error().text();
  auto& standIn = **created;
  standin::registerAllRoles(standIn);
  ASSERT_TRUE(standIn.start());
  const std::string record = behavior::RemoteErrorLoggingRecordName(false, settings::dnsZone);
  standIn.setValue("dnsOverHttps", "txt:" + record, "remote_error_log=false");
  ASSERT_TRUE(platform::setEnv(global::kStandInEndpointsVariable, standIn.endpointsFile().string()));
  // The endpoints file is read once per process; ctest gives each test a process of its own.
  if (!global::TestStandIn()) GTEST_SKIP() << "the stand-in was not set when this process first looked";
  // The switches ask over HTTPS only while a proxy is set; the stand-in is reached directly.
  net::SetProxyURL("http://127.0.0.1:9");

  auto client = NewZRKTelemetryClient("2026-4-0108", "windows", "INSTANCE-1", 10ms, 1h, false, false, nullptr,
                                      nullptr, "ZRK.Installer", nullptr);
  for (int i = 0; i < 400 && client->remoteLoggingEnabled(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(client->remoteLoggingEnabled());
  // The answer came from the stand-in's resolver, not from a failed lookup.
  const auto queries = standIn.received("dnsOverHttps");
  ASSERT_FALSE(queries.empty());
  EXPECT_NE(queries[0].path.find(record), std::string::npos) << queries[0].path;

  client->TrackZRKExceptionWithFields(base::Error("kaputt"), {{"Context", "InstallerRun"}});
  EXPECT_TRUE(client->Flush(1s));
  EXPECT_TRUE(standIn.received("ingestion").empty());
  net::SetProxyURL("");
  (void)platform::unsetEnv(global::kStandInEndpointsVariable);
}

}  // namespace
}  // namespace zrk::telemetry

#endif  // ZRK_HAVE_HTTPLIB
