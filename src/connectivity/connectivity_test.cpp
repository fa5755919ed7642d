#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connectivity/availability.h"
#include "connectivity/endpoint.h"
#include "connectivity/public_availability.h"
#include "connectivity/test_port.h"
#include "net/http.h"
#include "support/temp_dir.h"

#ifdef ZRK_HAVE_HTTPLIB
#include <httplib.h>

#include "standin.h"
#include "standin_run.h"
#endif

namespace zrk::connectivity {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(EndPoint, JsonKeysAndOmissions) {
  // The whole text is compared, so the order of the keys counts as much as their names.
  // "Verfügbar" appears even when false, unlike the other fields at their defaults.
  EXPECT_EQ(EncodeJSON({.Name = "Frontend-Reverseproxy"}), R"({"Endpunkt":"Frontend-Reverseproxy","Verfügbar":false})");
  EndPoint full{.Name = "KTS", .Port = 22231, .IsTLS = true, .IsRunning = true,
                .ErrorMsg = "Der {}-Fachservice unter dem Port {} ist nicht erreichbar."};
  EXPECT_EQ(EncodeJSON(full),
            R"({"Endpunkt":"KTS","Port":22231,"IstTLS":true,"Verfügbar":true,"Nachricht":"Der {}-Fachservice unter dem Port {} ist nicht erreichbar."})");
  auto decoded = DecodeEndPoint(EncodeJSON(full));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, full);
  EXPECT_EQ(UnreachableMessage(full), "Der KTS-Fachservice unter dem Port 22231 ist nicht erreichbar.");
  // The inputs fail for different reasons: empty text does not parse, an array is no object, 70000
  // exceeds 65535, -1 is not unsigned, "ja" is a string where a boolean is needed, and 1 is a
  // number where text is needed.
  for (const char* bad : {"", "[]", R"({"Port":70000})", R"({"Port":-1})", R"({"IstTLS":"ja"})", R"({"Endpunkt":1})"}) {
    EXPECT_FALSE(DecodeEndPoint(bad)) << bad;
  }
}

// A probe that answers from a script of rounds and a clock that only the pauses move.
struct ScriptedRun {
  // Rounds past the end reuse the last entry, so a script lists only the rounds up to its final
  // state. It needs at least one entry, or there is no last one to reuse.
  std::vector<std::vector<bool>> rounds;  // per round, per endpoint: answers?
  std::chrono::steady_clock::time_point now{};
  int probes = 0;
  int pauses = 0;

  // The returned pointers point into `endPoints`, which must stay alive and unresized while they
  // are used.
  std::vector<EndPoint*> run(std::vector<EndPoint>& endPoints) {
    std::vector<EndPoint*> list;
    for (auto& e : endPoints) list.push_back(&e);
    RetryTiming timing;
    // Time stands still between pauses, so the 15 seconds of budget pass without any real waiting
    // and the number of rounds is exact.
    timing.now = [this] { return now; };
    timing.sleep = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, 500ms);
      now += pause;
      ++pauses;
    };
    std::size_t count = endPoints.size();
    return CheckEndpointAvailabilityWithRetry(
        [this, count](PortNumber port, const std::string& path, bool) -> base::Result<bool> {
          EXPECT_EQ(path, "/");
          // The round follows from the probe count: with two endpoints, probes 0 and 1 are round
          // 0, probes 2 and 3 round 1. This works only because a round probes every endpoint,
          // including those that have answered before.
          std::size_t round = static_cast<std::size_t>(probes++) / count;
          const auto& answers = rounds[std::min(round, rounds.size() - 1)];
          // Ports double as positions counted from 1: port 2 reads answers[1]. Test endpoints must
          // therefore be numbered 1, 2 and so on.
          if (answers[port - 1]) return true;
          return base::failf("connection refused");
        },
        list, timing);
  }
};

TEST(CheckEndpointAvailabilityWithRetry, RoundsUntilAllAnswerOrTheBudgetIsSpent) {
  struct Case {
    const char* name;
    std::vector<std::vector<bool>> rounds;
    int pauses;
    std::vector<std::string> unreachable;
  };
  // Every round ends with a pause, even the successful one, so success in the first round means 1
  // pause and in the third means 3. Without success the rounds go on until 15000 ms / 500 ms = 30
  // pauses are used up.
  for (const Case& c : {
           Case{"all at once", {{true, true}}, 1, {}},
           Case{"second from the third round", {{true, false}, {true, false}, {true, true}}, 3, {}},
           // The first answers only once and stays marked; the budget of 15 s ends the rounds.
           Case{"one never answers", {{true, false}, {false, false}}, 30, {"B"}},
       }) {
    std::vector<EndPoint> endPoints = {{.Name = "A", .Port = 1}, {.Name = "B", .Port = 2}};
    ScriptedRun run{.rounds = c.rounds};
    auto unreachable = run.run(endPoints);
    std::vector<std::string> names;
    for (auto* e : unreachable) names.push_back(e->Name);
    EXPECT_EQ(names, c.unreachable) << c.name;
    EXPECT_EQ(run.pauses, c.pauses) << c.name;
    // A answers in the first round of each case; in the last case it fails from the second round
    // on and must still keep its mark.
    EXPECT_TRUE(endPoints[0].IsRunning) << c.name;
  }
}

TEST(Dial, ProxyAddressDefaultsByScheme) {
  EXPECT_EQ(net::ProxyAddress("http://proxy.praxis").value(), "proxy.praxis:80");
  EXPECT_EQ(net::ProxyAddress("https://proxy.praxis").value(), "proxy.praxis:443");
  // The user part does not belong to the dial address, and an explicit port takes precedence over
  // the scheme's default.
  EXPECT_EQ(net::ProxyAddress("http://user@proxy.praxis:3128").value(), "proxy.praxis:3128");
  // An IPv6 host keeps its brackets, which separate its colons from the one before the port.
  EXPECT_EQ(net::ProxyAddress("http://[::1]").value(), "[::1]:80");
  EXPECT_FALSE(net::ProxyAddress("::nonsense::"));
}

TEST(Dial, LocalTargetsAreDialledDirectly) {
  // No proxy listens at this address: a direct dial is the only way to fail fast and
  // deterministically for a closed local port.
  auto closed = Dial(base::Context().withTimeout(2s), "localhost:1", "http://127.0.0.1:1");
  ASSERT_FALSE(closed);
  // This is the text Dial builds on its direct path, so the match shows that the given proxy was
  // passed over.
  EXPECT_EQ(closed.error().text(), "dial tcp localhost:1: connection failed");
}

#ifdef ZRK_HAVE_HTTPLIB

// A plain HTTP server on a free loopback port that answers every GET with `status`.
class LocalServer {
 public:
  explicit LocalServer(int status) {
    server_.set_keep_alive_max_count(1);  // a pooled client connection must not delay stop()
    server_.Get(".*", [status](const httplib::Request&, httplib::Response& res) { res.status = status; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so port() is valid once the constructor returns.
    // The wait that follows lets tests connect at once and lets stop() meet a running server.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    // Stopping makes listen_after_bind() return, which the join needs in order to finish.
    server_.stop();
    thread_.join();
  }
  PortNumber port() const { return static_cast<PortNumber>(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Options options;
    options.stateDir = state_.path();
    // Must stay well above the 200 ms deadline of the timeout test, or the slow answer would
    // arrive in time.
    options.slowAnswer = 1s;
    auto created = standin::StandIn::Create(std::move(options));
    ASSERT_TRUE(created) << created.error().text();
    standIn_ = std::move(*created);
    standin::registerAllRoles(*standIn_);
    ASSERT_TRUE(standIn_->start());
  }
  void TearDown() override { net::SetProxyURL(""); }

  zrk::testing::TempDir state_;
  // Declared after the directory, so it is destroyed first, while its state directory is still
  // there.
  std::unique_ptr<standin::StandIn> standIn_;
};

TEST_F(StandInTest, AnyHttpAnswerCountsAsReachable) {
  LocalServer failing(500);
  // value_or(false) turns a failed probe into false, so one expectation covers both an error and a
  // negative answer.
  EXPECT_TRUE(check(failing.port(), "/", false).value_or(false));
  auto closed = check(1, "/", false);
  EXPECT_FALSE(closed);
  // The stand-in's TLS endpoint presents a certificate of its own CA, which no trust store
  // knows: the local probe accepts it.
  auto tlsPort = static_cast<PortNumber>(std::stoi(standIn_->url("portAvailability").substr(18)));
  EXPECT_TRUE(check(tlsPort, "/", true).value_or(false));
}

TEST_F(StandInTest, TheLocalProbeTransportReachesLoopbackOnly) {
  auto transport = net::NewTransport({.loopbackOnlyAnyCertificate = true});
  ASSERT_TRUE(transport);
  auto remote = (*transport)->send(base::Context(), {.url = "https://zrk.invalid/"});
  ASSERT_FALSE(remote);
  // Names under .invalid never resolve, so a failure alone would prove little. The kind
  // InvalidInput shows that the transport refused the host instead of failing to look it up.
  EXPECT_TRUE(base::is(remote.error(), base::Kind::InvalidInput)) << remote.error().text();
}

TEST_F(StandInTest, TestPortToLocalhostNeverUsesTheProxy) {
  LocalServer target(200);
  net::SetProxyURL(standIn_->url("proxy"));
  EXPECT_TRUE(TestPort("localhost", target.port()));
  // The host check must ignore letter case, or this spelling would be sent to the proxy.
  EXPECT_TRUE(TestPort("LocalHost", target.port()));
  EXPECT_FALSE(TestPort("localhost", 1));
  // Results alone could not tell a direct connection from a tunnelled one; the empty record does,
  // for the failed call too.
  EXPECT_TRUE(standIn_->received("proxy").empty());
}

TEST_F(StandInTest, RemoteTargetsGoThroughTheConnectTunnel) {
  LocalServer target(200);
  // A name that only the proxy resolves, to loopback.
  for (const char* role : {"proxy", "tlsProxy"}) standIn_->setValue(role, "resolve:praxis-gateway.test", "127.0.0.1");
  std::string address = fmt::format("praxis-gateway.test:{}", target.port());
  // This CA lets the client accept the certificate of the TLS proxy.
  net::TunnelOptions trust{.proxyCaPem = standIn_->caPem()};
  struct Case {
    const char* role;
    const char* failure;
    const char* error;  // empty: the tunnel opens
  };
  for (const Case& c : {
           Case{"proxy", "", ""},
           Case{"tlsProxy", "", ""},
           Case{"proxy", "status:407", "proxy CONNECT returned status 407 Proxy Authentication Required"},
           Case{"tlsProxy", "status:407", "proxy CONNECT returned status 407 Proxy Authentication Required"},
       }) {
    // Set for every case, the empty string included, so that no failure carries over from the case
    // before; the cleared record makes the count of one request meaningful.
    standIn_->setFailure(c.role, c.failure);
    standIn_->clearReceived();
    auto dialled = Dial(base::Context().withTimeout(5s), address, standIn_->url(c.role), trust);
    if (c.error[0] == '\0') {
      // The streamed text is evaluated only if the expectation fails, so error() is not called on
      // an opened tunnel.
      EXPECT_TRUE(dialled) << c.role << ": " << dialled.error().text();
    } else {
      ASSERT_FALSE(dialled) << c.role;
      EXPECT_EQ(dialled.error().text(), c.error);
    }
    auto received = standIn_->received(c.role);
    ASSERT_EQ(received.size(), 1u) << c.role;
    EXPECT_EQ(received[0].method, "CONNECT");
    // The name arrives unresolved, which shows that looking it up is left to the proxy.
    EXPECT_EQ(received[0].path, address);
    std::vector<std::string> names;
    for (const auto& [name, value] : received[0].headers) names.push_back(name);
    // Host must be the sole header; an added User-Agent, for example, would fail here.
    EXPECT_THAT(names, ElementsAre("Host")) << c.role;
  }

  standIn_->setFailure("proxy", "");
  // The proxy resolves the name but finds port 1 closed, so the caller sees the proxy's 502 and
  // not the text of a direct dial.
  auto unreachable = Dial(base::Context().withTimeout(5s), "praxis-gateway.test:1", standIn_->url("proxy"), trust);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().text(), "proxy CONNECT returned status 502 Bad Gateway");
  // The TLS proxy's certificate is checked: without its CA there is no tunnel.
  auto untrusted = Dial(base::Context().withTimeout(5s), address, standIn_->url("tlsProxy"), {});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(base::is(untrusted.error(), base::Kind::Network));
}

TEST_F(StandInTest, TestPortFollowsTheProcessProxy) {
  LocalServer target(200);
  standIn_->setValue("proxy", "resolve:praxis-gateway.test", "127.0.0.1");
  net::SetProxyURL(standIn_->url("proxy"));
  EXPECT_TRUE(TestPort("praxis-gateway.test", target.port()));
  standIn_->setFailure("proxy", "status:407");
  EXPECT_FALSE(TestPort("praxis-gateway.test", target.port()));
  // Both calls reached the proxy, so the second one failed on its 407 and not before it.
  EXPECT_EQ(standIn_->received("proxy").size(), 2u);
}

TEST_F(StandInTest, PortAvailabilityAnswers) {
  auto client = net::NewTransport({.caPem = standIn_->caPem()});
  ASSERT_TRUE(client);
  struct Case {
    const char* failure;
    bool reachable;
    const char* error;
  };
  // With no failure set the query yields false, which IsPubliclyAvailableAt returns only for
  // status 404. Other statuses must come back as errors, so that a broken service is not mistaken
  // for a closed port.
  for (const Case& c : {Case{"", false, ""}, Case{"reachable", true, ""},
                        Case{"status:503", false, "expected status codes 200 or 404; got '503'"},
                        Case{"status:500", false, "expected status codes 200 or 404; got '500'"}}) {
    standIn_->setFailure("portAvailability", c.failure);
    standIn_->clearReceived();
    auto answer = IsPubliclyAvailableAt(**client, standIn_->url("portAvailability"), base::Context(), "Installer", "",
                                        "2026-4-0108", 22220, nullptr);
    if (c.error[0] == '\0') {
      ASSERT_TRUE(answer) << c.failure << ": " << answer.error().text();
      EXPECT_EQ(*answer, c.reachable) << c.failure;
    } else {
      ASSERT_FALSE(answer) << c.failure;
      EXPECT_EQ(answer.error().text(), c.error);
    }
    auto received = standIn_->received("portAvailability");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/api/port-availability/22220");
    // Compares names exactly, letter case included, and returns a marker when nothing matches, so
    // a missing header differs from an empty one.
    auto header = [&](const std::string& name) {
      for (const auto& [key, value] : received[0].headers) {
        if (key == name) return value;
      }
      return std::string("<missing>");
    };
    EXPECT_EQ(header("X-Hash-D"), "Installer");
    // The product name passed in is empty, so the value begins with the slash.
    EXPECT_EQ(header("User-Agent"), "/2026-4-0108");
  }
}

TEST_F(StandInTest, PortAvailabilityTimesOutWithTheContext) {
  auto client = net::NewTransport({.caPem = standIn_->caPem()});
  ASSERT_TRUE(client);
  standIn_->setFailure("portAvailability", "slow");
  auto answer = IsPubliclyAvailableAt(**client, standIn_->url("portAvailability"), base::Context().withTimeout(200ms),
                                      "Installer", "", "v", 22220, nullptr);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(base::is(answer.error(), base::Kind::DeadlineExceeded)) << answer.error().text();
  standIn_->setFailure("portAvailability", "");
}

#endif  // ZRK_HAVE_HTTPLIB

}  // namespace
}  // namespace zrk::connectivity
