#include "telemetry/telemetry_client.h"

#ifdef ZRK_HAVE_HTTPLIB

#include <httplib.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "global/credentials.h"
#include "ingestion.h"
#include "net/http.h"
#include "support/command.h"

namespace zrk::telemetry {
namespace {

using namespace std::chrono_literals;
using standin::IngestionAnswer;

constexpr std::string_view kTestKey = "11111111-2222-3333-4444-555555555555";

// The ingestion stand-in on a free loopback port.
class IngestionServer {
 public:
  IngestionServer() {
    role.registerOn(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the server runs would be lost and leave it listening for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~IngestionServer() {
    role.release();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/v2/track", port_); }

  standin::IngestionRole role;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The log records of a client, kept for inspection.
class LogCapture {
 public:
  LogCapture() : logger_(logging::Logger::Create(logging::Level::Debug, nullptr, nullptr)) {
    logger_->addHook([this](const logging::Record& record) {
      std::lock_guard lock(mutex_);
      messages_.push_back(record.message);
    });
  }
  std::shared_ptr<logging::Entry> entry() { return logger_->entry(); }
  bool contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& message : messages_) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<logging::Logger> logger_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

class FakeCertificates : public certs::certreader::Reader {
 public:
  std::vector<certs::Certificate> AllFromCache() override {
    std::lock_guard lock(mutex_);
    return list_;
  }
  void add(std::string vpid, std::string bsnr) {
    std::lock_guard lock(mutex_);
    certs::Certificate certificate;
    certificate.VPID = std::move(vpid);
    certificate.BSNR7 = std::move(bsnr);
    list_.push_back(std::move(certificate));
  }

 private:
  std::mutex mutex_;
  std::vector<certs::Certificate> list_;
};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound = 5s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class TelemetryClientTest : public ::testing::Test {
 protected:
  struct Setup {
    std::string instanceId = "INSTANCE-1";
    std::string platform = "windows";
    std::chrono::milliseconds remoteInterval = 1h;
    std::chrono::milliseconds metricsInterval = 1h;
    std::string key = std::string(kTestKey);
    MetricsCheck metricsCheck;
    SenderOptions sender;
  };

  std::unique_ptr<ZRKTelemetryClient> makeClient(Setup setup) {
    TelemetryTransport transport;
    transport.instrumentationKey = setup.key;
    transport.sender = setup.sender;
    if (transport.sender.endpointUrl.empty()) transport.sender.endpointUrl = ingestion.url();
    auto http = net::NewTransport({});
    EXPECT_TRUE(http);
    transport.sender.http = *http;
    transport.remoteSwitch = [this](bool) { return switchOn.load(); };
    return std::make_unique<ZRKTelemetryClient>("2026-4-0108", setup.platform, setup.instanceId,
                                                setup.remoteInterval, setup.metricsInterval, false, true,
                                                log.entry(), setup.metricsCheck, "ZRK.Installer", certificates,
                                                std::move(transport));
  }

  static SenderOptions fastRetries() {
    SenderOptions options;
    options.firstRetryDelay = 5ms;
    options.maxRetryDelay = 20ms;
    options.maxAttempts = 3;
    return options;
  }

  IngestionServer ingestion;
  LogCapture log;
  std::atomic<bool> switchOn{true};
  std::shared_ptr<FakeCertificates> certificates = std::make_shared<FakeCertificates>();
};

TEST_F(TelemetryClientTest, FailedRunArrivesAsOneExceptionWithIdentityAndProperties) {
  certificates->add("V1", "B1");
  certificates->add("", "B2");
  auto client = makeClient({.key = ""});
  const std::map<std::string, std::string> fields = {{"Context", "InstallerRun"}, {"ExitCode", "601"},
                                                     {"IsSilent", "true"},       {"HasNext", "false"}};
  client->TrackZRKExceptionWithFields(base::wrap("Installation", base::Error("Ordner fehlt")), fields);
  ASSERT_TRUE(client->Flush(5s));

  auto items = ingestion.role.items();
  ASSERT_EQ(items.size(), 1u);
  const auto& item = items[0];
  EXPECT_EQ(item["data"]["baseType"], "ExceptionData");
  EXPECT_EQ(item["data"]["baseData"]["exceptions"][0]["message"], "Installation: Ordner fehlt");
  const nlohmann::json expectedTags = {{"ai.application.ver", "2026-4-0108"},
                                       {"ai.device.osVersion", "windows"},
                                       {"ai.cloud.roleInstance", "INSTANCE-1"},
                                       {"ai.cloud.role", "ZRK.Installer"},
                                       {"ai.internal.sdkVersion", kSdkVersion}};
  EXPECT_EQ(item["tags"], expectedTags);
  const nlohmann::json expectedProperties = {
      {"VERTRAGSPARTNERINFORMATIONEN", "V1 - B1, B2"},
      {"ARCH", "amd64"},
      {"TESTVERSION", "false"},
      {"TESTINSTALLATION", "true"},
      {"Context", "InstallerRun"},
      {"ExitCode", "601"},
      {"IsSilent", "true"},
      {"HasNext", "false"},
  };
  EXPECT_EQ(item["data"]["baseData"]["properties"], expectedProperties);

  // The build's key travels in the envelope, as the format requires; no other secret does.
  const auto& key = global::GetCredential(global::Credential::TelemetryInstrumentationProd);
  EXPECT_EQ(item["iKey"], key);
  const std::string text = item.dump();
  for (auto credential : {global::Credential::CertBackendSubscriptionProd, global::Credential::CertBackendSubscriptionTest,
                          global::Credential::TelemetryInstrumentationTest, global::Credential::LumoClientSecret,
                          global::Credential::SuiteKey1, global::Credential::SuiteKey2, global::Credential::SuiteKey3,
                          global::Credential::SuiteKey4}) {
    EXPECT_EQ(text.find(global::GetCredential(credential)), std::string::npos);
  }
}

TEST_F(TelemetryClientTest, FieldNamedLikeAStandardPropertyReplacesIt) {
  auto client = makeClient({});
  client->TrackZRKEventWithFields("Post-Install Unerreichbare Endpunkte", {{"ARCH", "arm64"}, {"KTS", "kts.zrk.invalid"}});
  ASSERT_TRUE(client->Flush(5s));
  auto items = ingestion.role.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["data"]["baseData"]["name"], "Post-Install Unerreichbare Endpunkte");
  EXPECT_EQ(items[0]["data"]["baseData"]["properties"]["ARCH"], "arm64");
  EXPECT_EQ(items[0]["data"]["baseData"]["properties"]["KTS"], "kts.zrk.invalid");
  // The next item has the standard value again.
  EXPECT_EQ(client->commonProperties().at("ARCH"), "amd64");
}

TEST_F(TelemetryClientTest, SwitchedOffRemotelyNothingIsSentButPropertiesAreRebuilt) {
  switchOn = false;
  auto client = makeClient({.remoteInterval = 10ms});
  ASSERT_TRUE(eventually([&] { return !client->remoteLoggingEnabled(); }));
  EXPECT_TRUE(log.contains("Die Fehler-Telemetrie wird deaktiviert."));

  certificates->add("V9", "B9");
  client->TrackZRKExceptionWithFields(base::Error("kaputt"), {{"Context", "InstallerRun"}});
  client->TrackZRKEventWithFields("Ereignis", {});
  EXPECT_TRUE(client->Flush(1s));
  EXPECT_TRUE(ingestion.role.requests().empty());
  EXPECT_EQ(client->commonProperties().at("VERTRAGSPARTNERINFORMATIONEN"), "V9 - B9");

  switchOn = true;
  ASSERT_TRUE(eventually([&] { return client->remoteLoggingEnabled(); }));
  EXPECT_TRUE(log.contains("Die Fehler-Telemetrie wird aktiviert."));
  client->TrackZRKEventWithFields("Ereignis", {});
  ASSERT_TRUE(client->Flush(5s));
  EXPECT_EQ(ingestion.role.items().size(), 1u);
}

TEST_F(TelemetryClientTest, MetricsCheckSetsAndClearsTheMetricsFlag) {
  std::atomic<int> answer{1};  // 1 on, 0 off, -1 error
  MetricsCheck check = [&]() -> base::Result<bool> {
    if (answer == -1) return base::fail(base::Error("nicht lesbar"));
    return answer == 1;
  };
  auto client = makeClient({.metricsInterval = 10ms, .metricsCheck = check});
  EXPECT_TRUE(client->metricLoggingEnabled());
  answer = -1;
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(client->metricLoggingEnabled());
  answer = 0;
  ASSERT_TRUE(eventually([&] { return !client->metricLoggingEnabled(); }));
  EXPECT_TRUE(log.contains("Enddatum für die Telemetrie erreicht. Die Telemetrie wird deaktiviert."));
  answer = 1;
  ASSERT_TRUE(eventually([&] { return client->metricLoggingEnabled(); }));
  EXPECT_TRUE(log.contains("Enddatum für die Telemetrie neu berechnet. Die Telemetrie wird aktiviert."));
}

TEST_F(TelemetryClientTest, EmptyIdentityTagsAreLeftOutAndZeroIntervalsTakeTheDefaults) {
  auto client = makeClient({.instanceId = "", .platform = "", .remoteInterval = 0ms, .metricsInterval = -5ms});
  EXPECT_FALSE(client->tags().contains(std::string(kRoleInstanceTag)));
  EXPECT_FALSE(client->tags().contains(std::string(kOsVersionTag)));
  EXPECT_EQ(client->remoteLoggingInterval(), std::chrono::hours(1));
  EXPECT_EQ(client->metricsLoggingInterval(), std::chrono::minutes(1));
}

TEST_F(TelemetryClientTest, EndpointAnswersDecideWhatIsSentAgain) {
  struct Case {
    std::string name;
    std::vector<IngestionAnswer> answers;
    std::size_t itemsSent;
    std::size_t delivered;
    std::vector<std::size_t> requestSizes;
  } cases[] = {
      {"429 with Retry-After, then 200", {IngestionAnswer::refuse(429, "0")}, 1, 1, {1, 1}},
      {"503 without Retry-After backs off", {IngestionAnswer::refuse(503)}, 1, 1, {1, 1}},
      {"206 resends only the retriable item", {IngestionAnswer::partial({1})}, 3, 3, {3, 1}},
      {"400 drops", {IngestionAnswer::refuse(400)}, 2, 0, {2}},
      {"404 drops", {IngestionAnswer::refuse(404)}, 1, 0, {1}},
      {"retries end after the last attempt",
       {IngestionAnswer::refuse(429, "0"), IngestionAnswer::refuse(500), IngestionAnswer::refuse(502)}, 1, 0, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IngestionServer server;
    server.role.script(c.answers);
    auto options = fastRetries();
    options.endpointUrl = server.url();
    auto client = makeClient({.sender = options});
    for (std::size_t i = 0; i < c.itemsSent; ++i) client->TrackZRKEventWithFields(fmt::format("E{}", i), {});
    ASSERT_TRUE(client->Flush(5s));
    EXPECT_EQ(server.role.items().size(), c.delivered);
    std::vector<std::size_t> sizes;
    for (const auto& request : server.role.requests()) sizes.push_back(request.items);
    EXPECT_EQ(sizes, c.requestSizes);
    std::set<std::string> names;
    for (const auto& item : server.role.items()) names.insert(item["data"]["baseData"]["name"]);
    EXPECT_EQ(names.size(), c.delivered) << "an item arrived twice";
  }
}

TEST_F(TelemetryClientTest, FullBatchesGoOutAtOnceTheRestAfterTheInterval) {
  auto client = makeClient({});  // batch interval 10 s
  for (int i = 0; i < 130; ++i) client->TrackEvent(fmt::format("E{}", i));
  ASSERT_TRUE(ingestion.role.waitForItems(128, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ingestion.role.items().size(), 128u);
  ASSERT_TRUE(client->Flush(5s));
  std::vector<std::size_t> sizes;
  for (const auto& request : ingestion.role.requests()) sizes.push_back(request.items);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{64, 64, 2}));
  EXPECT_EQ(ingestion.role.requests()[0].contentType, "application/x-json-stream");
}

TEST_F(TelemetryClientTest, BatchIntervalSendsWithoutAFlush) {
  SenderOptions options;
  options.maxBatchInterval = 20ms;
  auto client = makeClient({.sender = options});
  client->TrackEvent("E");
  EXPECT_TRUE(ingestion.role.waitForItems(1, 5s));
}

TEST_F(TelemetryClientTest, SilentEndpointHoldsTheExitOnlyUpToTheBound) {
  ingestion.role.script({IngestionAnswer::hang()});
  auto client = makeClient({});
  client->TrackZRKExceptionWithFields(base::Error("kaputt"), {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->Flush(200ms));
  client.reset();  // cancels the request in flight
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(TelemetryClientTest, UnreachableEndpointIsRetriedThenDroppedWithDiagnostics) {
  auto options = fastRetries();
  options.endpointUrl = "http://127.0.0.1:1/v2/track";
  auto client = makeClient({.sender = options});
  client->TrackEvent("E");
  EXPECT_TRUE(client->Flush(5s));
  EXPECT_TRUE(log.contains("Diagnostics: sending 1 item(s) failed:"));
  EXPECT_TRUE(log.contains("Diagnostics: 1 item(s) dropped after 3 attempt(s)"));
}

TEST_F(TelemetryClientTest, FlushDoesNotWaitForARetryBeyondItsBound) {
  SenderOptions options;  // the first retry after 10 s
  options.endpointUrl = "http://127.0.0.1:1/v2/track";
  auto client = makeClient({.sender = options});
  client->TrackEvent("E");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->Flush(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(TelemetryClientTest, FlushWithNothingQueuedReturnsAtOnce) {
  auto client = makeClient({});
  EXPECT_TRUE(client->Flush(0ms));
}

// The keys of an object with the JSON type of each value.
std::map<std::string, nlohmann::json::value_t> shape(const nlohmann::json& object) {
  std::map<std::string, nlohmann::json::value_t> out;
  for (const auto& [key, value] : object.items()) {
    auto type = value.type();
    // Integers and unsigned integers are one JSON type.
    if (type == nlohmann::json::value_t::number_unsigned) type = nlohmann::json::value_t::number_integer;
    out[key] = type;
  }
  return out;
}

std::set<std::string> keys(const nlohmann::json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// Every key of `peer` is in `ours` with the same JSON type, except those in `allowedMissing`.
void expectCovers(const nlohmann::json& ours, const nlohmann::json& peer, const std::set<std::string>& allowedMissing,
                  const std::string& where) {
  auto ourShape = shape(ours);
  for (const auto& [key, type] : shape(peer)) {
    if (allowedMissing.contains(key)) continue;
    ASSERT_TRUE(ourShape.contains(key)) << where << ": missing " << key;
    EXPECT_EQ(ourShape[key], type) << where << ": type of " << key;
  }
}

TEST_F(TelemetryClientTest, EnvelopesHaveTheStructureThePeerLibrarySends) {
  IngestionServer peer;
  auto sent = testing::runCommand(fmt::format("/usr/bin/python3 {} {} {} 2>&1",
                                              testing::shellQuote(ZRK_TEST_DATA_DIR "/peer_send.py"),
                                              testing::shellQuote(peer.url()), kTestKey));
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  auto peerItems = peer.role.items();
  ASSERT_EQ(peerItems.size(), 2u) << "the stand-in refused an item of the peer";

  auto client = makeClient({});
  client->TrackZRKEventWithFields("Post-Install Unerreichbare Endpunkte", {{"KTS", "kts.zrk.invalid"}});
  client->TrackZRKExceptionWithFields(base::Error("Installation: Schritt fehlgeschlagen"), {{"Context", "InstallerRun"}});
  ASSERT_TRUE(client->Flush(5s));
  auto ourItems = ingestion.role.items();
  ASSERT_EQ(ourItems.size(), 2u);

  for (std::size_t i = 0; i < 2; ++i) {
    const auto& ours = ourItems[i];
    const auto& theirs = peerItems[i];
    const std::string where = theirs["data"]["baseType"];
    EXPECT_EQ(keys(ours), keys(theirs)) << where;
    EXPECT_EQ(shape(ours), shape(theirs)) << where;
    EXPECT_EQ(ours["data"]["baseType"], theirs["data"]["baseType"]);
    EXPECT_EQ(ours["ver"], theirs["ver"]);
    EXPECT_TRUE(ours["name"].get<std::string>().starts_with("Microsoft.ApplicationInsights."));
    EXPECT_TRUE(ours["name"].get<std::string>().ends_with(theirs["name"].get<std::string>().substr(29)));
    EXPECT_EQ(ours["iKey"], theirs["iKey"]);
    // Our tags are among those the peer sends.
    for (const auto& tag : keys(ours["tags"])) EXPECT_TRUE(theirs["tags"].contains(tag)) << tag;
    // The peer leaves the severity out; it sends a parsed stack where we send a text stack.
    expectCovers(ours["data"]["baseData"], theirs["data"]["baseData"], {}, where);
    // Our properties are the peer's plus the common ones.
    auto expectedProperties = keys(theirs["data"]["baseData"]["properties"]);
    expectedProperties.insert({"VERTRAGSPARTNERINFORMATIONEN", "ARCH", "TESTVERSION", "TESTINSTALLATION"});
    EXPECT_EQ(keys(ours["data"]["baseData"]["properties"]), expectedProperties) << where;
    if (where == "ExceptionData") {
      expectCovers(ours["data"]["baseData"]["exceptions"][0], theirs["data"]["baseData"]["exceptions"][0],
                   {"parsedStack"}, "exception entry");
    }
  }
}

}  // namespace
}  // namespace zrk::telemetry

#endif  // ZRK_HAVE_HTTPLIB
