/*
 * Tests the remote error-logging switch on three levels. The name, the normalising and the cache
 * run against fakes with a clock moved by hand; the TXT lookup runs against a dnsmasq process on
 * the loopback address; DNS over HTTPS runs against a TLS server inside the test process. The
 * dnsmasq tests are skipped on Windows, and the HTTPS tests are compiled only where httplib is
 * available. The server fixtures start a fresh server for each test and stop it afterwards.
 */
#include "behavior/remote_switch.h"

#ifdef ZRK_HAVE_HTTPLIB
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#endif

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "net/http.h"
#include "platform/dns_txt.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::behavior {
namespace {

using zrk::testing::runCommand;
using zrk::testing::shellQuote;

TEST(RemoteErrorLoggingRecordName, NamesTheVersionAndZone) {
  EXPECT_EQ(RemoteErrorLoggingRecordName(true, "switches.example"), "zrk-dev-shell-remoteerrorlogging.switches.example");
  EXPECT_EQ(RemoteErrorLoggingRecordName(false, "z.example"), "zrk-prod-shell-remoteerrorlogging.z.example");
}

TEST(RecordsEnableRemoteErrorLogging, NormalisesEachRecord) {
  // All quotes at the ends are cut, so doubled ones pass as well, and a lone quote leaves an empty
  // text. "x remote_error_log=true" loses its blank and becomes "xremote_error_log=true", which
  // does not match. No records at all means off.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"remote_error_log=true"}, true},
      {{"\"Remote_Error_Log = TRUE\""}, true},
      {{"  \"\"remote_error_log=true\"\"\t"}, true},
      {{"remote_error_log=false", "other", "REMOTE_ERROR_LOG=TRUE"}, true},
      {{"remote_error_log=false"}, false},
      {{"remote_error_log=truex"}, false},
      {{"x remote_error_log=true"}, false},
      {{"\""}, false},
      {{}, false},
  };
  for (const auto& [records, expected] : cases) {
    EXPECT_EQ(RecordsEnableRemoteErrorLogging(records), expected) << (records.empty() ? "" : records[0]);
  }
}

// Fake lookups with a clock the test moves.
struct SwitchFixture {
  // Starts at the clock's zero point; only the differences matter.
  RemoteSwitches::Clock::time_point now{};
  // Atomic because RemoteSwitches calls its lookups without holding its lock, so several threads
  // can count at once.
  std::atomic<int> systemCalls{0};
  std::atomic<int> httpsCalls{0};
  // By default the system resolver says true and DNS over HTTPS says false, so the answer itself
  // shows which of them was used.
  std::vector<std::string> systemRecords{"remote_error_log=true"};
  bool systemFails = false;
  bool httpsFails = false;
  std::vector<std::string> httpsRecords{"remote_error_log=false"};
  std::string proxy;
  std::mutex namesLock;  // lookups may run on several threads at once
  std::vector<std::string> names;  // asked of the system resolver

  // The lambdas keep a pointer to this fixture, so it must outlive the switches; the tests declare
  // it first. RemoteSwitches holds a mutex and cannot be moved, which is why it is returned
  // directly as a temporary and built in the caller's variable.
  RemoteSwitches make() {
    return RemoteSwitches(RemoteSwitches::Lookups{
        .systemResolver =
            [this](const std::string& name) -> base::Result<std::vector<std::string>> {
              ++systemCalls;
              {
                std::lock_guard guard(namesLock);
                names.push_back(name);
              }
              if (systemFails) return base::failf("lookup {}: no such host", name);
              return systemRecords;
            },
        .overHttps =
            [this](const std::string&) -> base::Result<std::vector<std::string>> {
              ++httpsCalls;
              if (httpsFails) return base::failf("HTTP error: 502 Bad Gateway");
              return httpsRecords;
            },
        .proxyUrl = [this] { return proxy; },
        .zone = "zone.test",
        .now = [this] { return now; },
    });
  }
};

TEST(RemoteSwitches, CachesAnAnswerForOneHour) {
  SwitchFixture f;
  auto switches = f.make();
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  f.systemRecords = {"remote_error_log=false"};
  // The records already say false, so a true answer after 59 minutes can come only from the cache.
  f.now += std::chrono::minutes(59);
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(f.systemCalls, 1);
  // Exactly one hour after the first answer. An entry counts only while its expiry lies after now,
  // so this call looks the name up again.
  f.now += std::chrono::minutes(1);
  EXPECT_FALSE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(f.systemCalls, 2);
}

TEST(RemoteSwitches, PurgesExpiredAnswersEveryQuarterHour) {
  SwitchFixture f;
  auto switches = f.make();
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(false));
  // Each kind of version has its own record name and therefore its own cache entry.
  EXPECT_EQ(f.names, (std::vector<std::string>{"zrk-dev-shell-remoteerrorlogging.zone.test",
                                               "zrk-prod-shell-remoteerrorlogging.zone.test"}));
  EXPECT_EQ(switches.cachedEntries(), 2u);
  // Both answers have expired; the next call purges them and, failing, stores nothing.
  f.now += std::chrono::minutes(61);
  // A successful lookup would put one entry back; with a failing one, the count of zero shows that
  // both old answers were purged.
  f.systemFails = true;  // nothing new is stored
  EXPECT_FALSE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(switches.cachedEntries(), 0u);
}

TEST(RemoteSwitches, LookupErrorAnswersFalseAndIsNotCached) {
  SwitchFixture f;
  f.systemFails = true;
  auto switches = f.make();
  EXPECT_FALSE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(switches.cachedEntries(), 0u);
  // The clock has not moved, so the true answer below shows that the failure was not kept as a
  // cached false.
  f.systemFails = false;
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(f.systemCalls, 2);
}

TEST(RemoteSwitches, WithoutProxyOnlyTheSystemResolverIsAsked) {
  SwitchFixture f;
  auto switches = f.make();
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(f.httpsCalls, 0);
}

TEST(RemoteSwitches, WithProxyDnsOverHttpsIsAskedFirst) {
  SwitchFixture f;
  f.proxy = "http://proxy.test:3128";
  auto switches = f.make();
  EXPECT_FALSE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));  // the answer over HTTPS says false
  EXPECT_EQ(f.httpsCalls, 1);
  // A false answer over HTTPS is a valid answer and no reason to fall back; the system resolver
  // would have said true.
  EXPECT_EQ(f.systemCalls, 0);
}

TEST(RemoteSwitches, WithProxyAFailedHttpsLookupFallsBackToTheSystemResolver) {
  SwitchFixture f;
  f.proxy = "http://proxy.test:3128";
  f.httpsFails = true;
  auto switches = f.make();
  // True can come only from the system resolver here, and the counters below confirm that HTTPS
  // was tried once before it.
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(true));
  EXPECT_EQ(f.httpsCalls, 1);
  EXPECT_EQ(f.systemCalls, 1);
}

TEST(RemoteSwitches, ConcurrentCallersSeeOneConsistentAnswer) {
  SwitchFixture f;
  auto switches = f.make();
  std::atomic<int> enabled{0};
  std::vector<std::thread> threads;
  // Threads that arrive before the first answer is stored each do a lookup of their own. The
  // number of lookups therefore varies from run to run and is not checked, only the answers and
  // the single cache entry.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) enabled += switches.IsRemoteErrorLoggingRemotelyEnabled(true) ? 1 : 0;
    });
  }
  // The threads use the switches and the counter by reference, so they must end before either is
  // read or destroyed.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(enabled, 8 * 200);
  EXPECT_EQ(switches.cachedEntries(), 1u);
}

// The dnsmasq program: from PATH, else where Debian installs it (/usr/sbin, which is not on
// a normal user's PATH). Empty when it is missing.
std::string dnsmasqProgram() {
  // "command -v" finds a bare name on the PATH and also accepts a full path; its output is thrown
  // away and only the exit code counts.
  for (const char* candidate : {"dnsmasq", "/usr/sbin/dnsmasq", "/sbin/dnsmasq"}) {
    if (runCommand(std::string("command -v ") + candidate + " >/dev/null 2>&1").exitCode == 0) return candidate;
  }
  return {};
}

// A dnsmasq instance on a free loopback port, serving the given TXT records; stopped by its
// process id at the end of the test.
class LocalDnsServer {
 public:
  LocalDnsServer(const std::string& program, const std::filesystem::path& dir, const std::vector<std::string>& records) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 60000);
    const auto pidFile = dir / "dnsmasq.pid";
    // A random port may already be in use, so up to 20 are tried. The loop ends as soon as a
    // process id has been read; if no attempt succeeds, pid_ stays empty and running() is false.
    for (int attempt = 0; attempt < 20 && pid_.empty(); ++attempt) {
      const int port = ports(random);
      // The empty configuration, --no-resolv and --no-hosts keep the machine's own DNS setup out.
      // With --local, names under switches.test are answered from the given records alone and are
      // not forwarded. $(id -un) stands outside the quoting because the shell has to expand it; it
      // keeps dnsmasq under the current user.
      std::string command = shellQuote(program) + " --conf-file=/dev/null --pid-file=" + shellQuote(pidFile.string()) +
                            " --user=$(id -un) --bind-interfaces --listen-address=127.0.0.1 --port=" +
                            std::to_string(port) + " --no-resolv --no-hosts --local=/switches.test/";
      // Quoted for the shell, because a record can contain blanks and double quotes.
      for (const auto& record : records) command += " " + shellQuote("--txt-record=" + record);
      // dnsmasq goes into the background once its start has succeeded, so the command returns and
      // its exit code tells whether the port could be bound.
      if (runCommand(command + " 2>&1").exitCode != 0) continue;
      std::ifstream in(pidFile);
      in >> pid_;
      port_ = static_cast<std::uint16_t>(port);
    }
  }
  ~LocalDnsServer() {
    // The server runs in the background apart from the test process and would keep running after
    // it.
    if (!pid_.empty()) runCommand("kill " + pid_);
  }
  bool running() const { return !pid_.empty(); }
  platform::DnsServer server() const { return {"127.0.0.1", port_}; }

 private:
  std::string pid_;
  std::uint16_t port_ = 0;
};

class TxtLookupTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the local DNS server runs on the host build only";
#endif
    const auto program = dnsmasqProgram();
    // A missing program is a failure here, not a skip. FAIL leaves SetUp, and GoogleTest then does
    // not run the test body.
    if (program.empty()) FAIL() << "dnsmasq is missing: run scripts/install-deps.sh --tests";
    // In a dnsmasq TXT option the first comma ends the name and further commas separate the
    // character strings of one record: "joined" is a single record of two strings, while "two" has
    // two records.
    dns_ = std::make_unique<LocalDnsServer>(
        program, dir.path(), std::vector<std::string>{
                        "zrk-dev-shell-remoteerrorlogging.switches.test,\"Remote_Error_Log = TRUE\"",
                        "zrk-prod-shell-remoteerrorlogging.switches.test,remote_error_log=false",
                        "two.switches.test,first",
                        "two.switches.test,second",
                        "joined.switches.test,remote_error,_log=true",
                    });
    ASSERT_TRUE(dns_->running()) << "dnsmasq did not start";
  }
  std::unique_ptr<LocalDnsServer> dns_;
};

TEST_F(TxtLookupTest, ReadsRecordsFromARealServer) {
  auto records = platform::lookupTxt("two.switches.test", dns_->server());
  ASSERT_TRUE(records) << records.error().text();
  // DNS promises no order among the records of one name, so they are sorted before the comparison.
  std::ranges::sort(*records);
  EXPECT_EQ(*records, (std::vector<std::string>{"first", "second"}));
}

TEST_F(TxtLookupTest, JoinsTheCharacterStringsOfOneRecord) {
  auto records = platform::lookupTxt("joined.switches.test", dns_->server());
  ASSERT_TRUE(records) << records.error().text();
  // The two strings "remote_error" and "_log=true" must be joined with nothing between them, or
  // the switch would not recognise the text.
  EXPECT_EQ(*records, (std::vector<std::string>{"remote_error_log=true"}));
}

TEST_F(TxtLookupTest, UnknownNameIsAnError) {
  auto records = platform::lookupTxt("missing.switches.test", dns_->server());
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().text(), "lookup missing.switches.test: no such host");
}

TEST_F(TxtLookupTest, SwitchReadsTheRecordOfTheVersion) {
  const auto server = dns_->server();
  // Without a proxy the lookup goes straight to the system resolver, which here is bound to the
  // local server. Each call gives new switches with an empty cache. The dev record says true and
  // the prod record false, so asking for the wrong name would show in the answer.
  auto make = [&] {
    return RemoteSwitches(RemoteSwitches::Lookups{
        .systemResolver = [server](const std::string& name) { return platform::lookupTxt(name, server); },
        .overHttps = {},
        .proxyUrl = [] { return std::string(); },
        .zone = "switches.test",
    });
  };
  auto test = make();
  EXPECT_TRUE(test.IsRemoteErrorLoggingRemotelyEnabled(true));
  auto prod = make();
  EXPECT_FALSE(prod.IsRemoteErrorLoggingRemotelyEnabled(false));
}

#ifdef ZRK_HAVE_HTTPLIB
// A local HTTPS server speaking the DNS JSON API, with a certificate made by openssl.
class DnsOverHttpsTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    auto made = runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                           " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                           shellQuote(key.string()) + " -out " + shellQuote(cert.string()) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    server_ = std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str());
    ASSERT_TRUE(server_->is_valid());
    // One request per connection, so that no idle connection is left open when the server is
    // stopped.
    server_->set_keep_alive_max_count(1);
    // Runs on a server thread; the name in the query selects the reply. The members written here
    // are read by the test only after the client has received its response.
    server_->Get("/dns-query", [this](const httplib::Request& req, httplib::Response& res) {
      lastAccept_ = req.get_header_value("Accept");
      lastType_ = req.get_param_value("type");
      const std::string name = req.get_param_value("name");
      if (name == "down.test") {
        res.status = 503;
        return;
      }
      if (name == "garbage.test") {
        res.set_content("<html>kaputt</html>", "text/html");
        return;
      }
      if (name == "deep.test") {
        // The brackets are balanced, so the text is valid JSON and only the nesting limit of 64
        // can refuse it, at the 65th bracket.
        res.set_content(std::string(100000, '[') + std::string(100000, ']'), "application/dns-json");
        return;
      }
      // Once the JSON is decoded, each data text still has double quotes around it, which
      // normalising the records has to cut.
      res.set_content(
          "{\"Status\":0,\"TC\":false,\"Answer\":["
          "{\"name\":\"" + name + ".\",\"type\":16,\"TTL\":300,\"data\":\"\\\"other\\\"\"},"
          "{\"name\":\"" + name + ".\",\"type\":16,\"TTL\":300,\"data\":\"\\\"REMOTE_ERROR_LOG = true\\\"\"}]}",
          "application/dns-json");
    });
    // Binding happens before the thread starts, so the port is known and a request sent before the
    // server loop runs waits instead of being refused.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    auto client = net::NewTransport(net::TransportOptions{.caFile = cert});
    ASSERT_TRUE(client) << client.error().text();
    client_ = *client;
  }
  void TearDown() override {
    // TearDown also runs when SetUp has stopped half-way, hence both checks. stop() ends the
    // server loop and join() waits for it; destroying a thread that was not joined would end the
    // process.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::shared_ptr<net::HttpClient> client_;
  std::string lastAccept_;
  std::string lastType_;
};

TEST_F(DnsOverHttpsTest, ReadsTheDataOfEveryAnswer) {
  auto records = LookupTxtOverHttps(*client_, baseUrl(), "zrk-dev-shell-remoteerrorlogging.zone.test");
  ASSERT_TRUE(records) << records.error().text();
  // The lookup returns the texts with their quotes, in the order of the answers; cutting the
  // quotes is left to RecordsEnableRemoteErrorLogging.
  EXPECT_EQ(*records, (std::vector<std::string>{"\"other\"", "\"REMOTE_ERROR_LOG = true\""}));
  EXPECT_TRUE(RecordsEnableRemoteErrorLogging(*records));
  EXPECT_EQ(lastAccept_, "application/dns-json");
  EXPECT_EQ(lastType_, "TXT");
}

TEST_F(DnsOverHttpsTest, StatusOutsideSuccessIsAnHttpError) {
  auto records = LookupTxtOverHttps(*client_, baseUrl(), "down.test");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().text(), "HTTP error: 503 Service Unavailable");
}

TEST_F(DnsOverHttpsTest, BodiesThatAreNotDnsJsonFail) {
  // The first body is no JSON at all, the second is nested too deeply. Both must come back as
  // errors and not as exceptions.
  for (const char* name : {"garbage.test", "deep.test"}) {
    auto records = LookupTxtOverHttps(*client_, baseUrl(), name);
    EXPECT_FALSE(records) << name;
  }
}

TEST_F(DnsOverHttpsTest, SwitchUsesDnsOverHttpsWhileAProxyIsSet) {
  // The system resolver fails, so a true answer can have come only over HTTPS. The proxy URL
  // merely selects that path; it is not passed on to the client.
  RemoteSwitches switches(RemoteSwitches::Lookups{
      .systemResolver = [](const std::string& name) -> base::Result<std::vector<std::string>> {
        return base::failf("lookup {}: not reachable", name);
      },
      .overHttps = [this](const std::string& name) { return LookupTxtOverHttps(*client_, baseUrl(), name); },
      .proxyUrl = [] { return std::string("http://proxy.test:3128"); },
      .zone = "zone.test",
  });
  EXPECT_TRUE(switches.IsRemoteErrorLoggingRemotelyEnabled(false));
}

#endif  // ZRK_HAVE_HTTPLIB

}  // namespace
}  // namespace zrk::behavior
