// The transport against real local HTTP and HTTPS servers (cpp-httplib) on free ports.
#ifdef ZRK_HAVE_HTTPLIB

#include <httplib.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "net/http.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace zrk::net {
namespace {

using namespace std::chrono_literals;
using zrk::testing::readFile;
using zrk::testing::runCommand;
using zrk::testing::shellQuote;

// A one-way gate: handlers wait on it until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A server running on its own thread on a free port of 127.0.0.1.
class RunningServer {
 public:
  explicit RunningServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    server_->set_keep_alive_timeout(1);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RunningServer() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  httplib::Server& server() { return *server_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

std::string describe(const httplib::Request& req) {
  std::string text = req.method + " " + req.path + "\n";
  for (const char* name : {"Content-Type", "Expect", "X-Eigen"}) {
    if (req.has_header(name)) text += std::string(name) + ": " + req.get_header_value(name) + "\n";
  }
  return text + req.body;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = std::make_unique<httplib::Server>();
    server->Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Antwort", "ja");
      res.set_content(describe(req), "text/plain");
    });
    server->Post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(describe(req), "text/plain"); });
    server->Put("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(describe(req), "text/plain"); });
    server->Delete("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(describe(req), "text/plain"); });
    server->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nicht da", "text/plain");
    });
    server->Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    server->Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    server->Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(300000, 'b'), "application/octet-stream");
    });
    server->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      entered_.set_value();
      release_.wait();
      res.set_content("spät", "text/plain");
    });
    running_ = std::make_unique<RunningServer>(std::move(server));
    auto transport = NewTransport({});
    ASSERT_TRUE(transport);
    transport_ = *transport;
  }
  void TearDown() override {
    release_.open();
    transport_.reset();  // closes the kept-alive connections before the server stops
    running_.reset();
  }

  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", running_->port(), path); }

  base::Result<HttpResponse> get(std::string_view path, HttpClient* client = nullptr) {
    HttpRequest request;
    request.url = url(path);
    return (client ? client : transport_.get())->send(base::Context(), request);
  }

  std::unique_ptr<RunningServer> running_;
  std::shared_ptr<HttpClient> transport_;
  std::promise<void> entered_;
  Gate release_;
};

TEST_F(TransportTest, GetReturnsStatusHeadersAndBody) {
  HttpRequest request;
  request.url = url("/echo");
  request.headers = {{"X-Eigen", "wert 1"}};
  auto response = transport_->send(base::Context(), request);
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(200, response->status);
  EXPECT_EQ("200 OK", response->statusLine);
  EXPECT_EQ("ja", response->header("x-antwort"));
  EXPECT_EQ("text/plain", response->header("Content-Type"));
  EXPECT_EQ("GET /echo\nX-Eigen: wert 1\n", response->body);
}

TEST_F(TransportTest, BodiesAndMethodsArriveUnchanged) {
  struct Case {
    std::string method;
    std::string body;
    Headers headers;
    std::string expected;
  };
  const std::string large(5000, 'x');  // above the size where clients like to send "Expect"
  const Case cases[] = {
      {"POST", "a=1&b=2", {{"Content-Type", "application/x-www-form-urlencoded"}},
       "POST /echo\nContent-Type: application/x-www-form-urlencoded\na=1&b=2"},
      {"POST", large, {{"Content-Type", "application/json"}}, "POST /echo\nContent-Type: application/json\n" + large},
      {"POST", "", {}, "POST /echo\n"},
      {"PUT", "{}", {{"Content-Type", "application/json"}}, "PUT /echo\nContent-Type: application/json\n{}"},
      {"DELETE", "", {}, "DELETE /echo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.body.size()));
    HttpRequest request{.method = c.method, .url = url("/echo"), .headers = c.headers, .body = c.body};
    auto response = transport_->send(base::Context(), request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(200, response->status);
    EXPECT_EQ(c.expected, response->body);
  }
}

TEST_F(TransportTest, RefusesRequestsThatCouldInjectHeaderLines) {
  struct Case {
    std::string method;
    Headers headers;
    std::string error;
  };
  const Case cases[] = {
      {"GET", {{"X-Eigen", "a\r\nX-Injected: 1"}}, "invalid header field value for \"X-Eigen\""},
      {"GET", {{"X-Eigen", std::string("a\0b", 3)}}, "invalid header field value for \"X-Eigen\""},
      {"GET", {{"X Eigen", "a"}}, "invalid header field name \"X Eigen\""},
      {"GET", {{"", "a"}}, "invalid header field name \"\""},
      {"GET /x HTTP/1.1\r\n", {}, "invalid method \"GET /x HTTP/1.1\r\n\""},
      {"", {}, "invalid method \"\""},
  };
  for (const Case& c : cases) {
    HttpRequest request{.method = c.method, .url = url("/echo"), .headers = c.headers};
    auto response = transport_->send(base::Context(), request);
    ASSERT_FALSE(response) << c.error;
    EXPECT_EQ(fmt::format("{} \"{}\": {}", c.method, url("/echo"), c.error), response.error().text());
    EXPECT_TRUE(base::is(response.error(), base::Kind::InvalidInput));
  }
}

TEST_F(TransportTest, ErrorStatusesAreResponsesAndRedirectsAreFollowed) {
  auto missing = get("/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(404, missing->status);
  EXPECT_EQ("404 Not Found", missing->statusLine);
  EXPECT_EQ("nicht da", missing->body);

  auto redirected = get("/redirect");
  ASSERT_TRUE(redirected);
  EXPECT_EQ(200, redirected->status);
  EXPECT_EQ("GET /echo\n", redirected->body);
}

TEST_F(TransportTest, ConnectionsAreReused) {
  auto first = get("/port");
  auto second = get("/port");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);
}

TEST_F(TransportTest, ServesConcurrentRequestsFromSeveralThreads) {
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 8; ++t) {
    workers.push_back(std::async(std::launch::async, [this] {
      int good = 0;
      for (int i = 0; i < 5; ++i) {
        auto response = get("/echo");
        good += response && response->body == "GET /echo\n";
      }
      return good;
    }));
  }
  for (auto& worker : workers) EXPECT_EQ(5, worker.get());
}

TEST_F(TransportTest, BodySinkReceivesTheStream) {
  struct Collect : base::Writer {
    base::Result<void> write(std::span<const std::uint8_t> data) override {
      out.append(data.begin(), data.end());
      return {};
    }
    std::string out;
  } sink;
  HttpRequest request{.url = url("/big"), .bodySink = &sink};
  auto response = transport_->send(base::Context(), request);
  ASSERT_TRUE(response);
  EXPECT_EQ(std::string(300000, 'b'), sink.out);
  EXPECT_EQ("", response->body);

  struct Refuse : base::Writer {
    base::Result<void> write(std::span<const std::uint8_t>) override {
      return base::fail(base::Error("platte voll", {base::Kind::Io}));
    }
  } refuse;
  request.bodySink = &refuse;
  auto failed = transport_->send(base::Context(), request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(fmt::format("GET \"{}\": platte voll", url("/big")), failed.error().text());
  EXPECT_TRUE(base::is(failed.error(), base::Kind::Io));
}

TEST_F(TransportTest, RequestTimeOutEndsAStalledExchange) {
  HttpRequest request{.url = url("/slow"), .timeout = 300ms};
  auto response = transport_->send(base::Context(), request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::is(response.error(), base::Kind::DeadlineExceeded)) << response.error().text();
  EXPECT_TRUE(response.error().text().starts_with(fmt::format("GET \"{}\": ", url("/slow")))) << response.error().text();
}

TEST_F(TransportTest, ContextDeadlineEndsTheRequest) {
  HttpRequest request{.url = url("/slow")};
  auto response = transport_->send(base::Context().withTimeout(300ms), request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::is(response.error(), base::Kind::DeadlineExceeded)) << response.error().text();
}

TEST_F(TransportTest, CancellationEndsARunningRequest) {
  base::Context ctx;
  HttpRequest request{.url = url("/slow")};
  auto pending = std::async(std::launch::async, [&] { return transport_->send(ctx, request); });
  entered_.get_future().wait();  // the server holds the request now
  ctx.cancel();
  auto response = pending.get();
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::is(response.error(), base::Kind::Cancelled)) << response.error().text();

  // A cancelled context fails before anything is sent.
  auto again = transport_->send(ctx, HttpRequest{.url = url("/echo")});
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::is(again.error(), base::Kind::Cancelled));

  // The transport stays usable.
  release_.open();
  EXPECT_TRUE(get("/echo"));
}

TEST_F(TransportTest, UnreachableServerIsANetworkError) {
  int port = RunningServer(std::make_unique<httplib::Server>()).port();  // stopped and closed again
  HttpRequest request{.url = fmt::format("http://127.0.0.1:{}/", port)};
  auto response = transport_->send(base::Context(), request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::is(response.error(), base::Kind::Network));

  auto badScheme = transport_->send(base::Context(), HttpRequest{.url = "file:///etc/passwd"});
  ASSERT_FALSE(badScheme);
  EXPECT_TRUE(base::is(badScheme.error(), base::Kind::Network));
}

TEST_F(TransportTest, ProxyCarriesRemoteRequestsButNotLocalOnes) {
  auto proxyServer = std::make_unique<httplib::Server>();
  proxyServer->Get(R"(.*)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("über den Proxy: " + req.target, "text/plain");
  });
  RunningServer proxy(std::move(proxyServer));
  TransportOptions options{.proxyUrl = fmt::format("http://127.0.0.1:{}", proxy.port())};
  auto proxied = NewTransport(options);
  ASSERT_TRUE(proxied);

  HttpRequest remote{.url = "http://dienst.zrk.invalid/pfad?x=1"};
  auto viaProxy = (*proxied)->send(base::Context(), remote);
  ASSERT_TRUE(viaProxy) << viaProxy.error().text();
  EXPECT_EQ("über den Proxy: http://dienst.zrk.invalid/pfad?x=1", viaProxy->body);

  for (std::string host : {"127.0.0.1", "localhost"}) {
    HttpRequest local{.url = fmt::format("http://{}:{}/echo", host, running_->port())};
    auto direct = (*proxied)->send(base::Context(), local);
    ASSERT_TRUE(direct) << host << ": " << direct.error().text();
    EXPECT_EQ("GET /echo\n", direct->body) << host;
  }
}

TEST(GetTransport, SharedUntilTheProxySettingChanges) {
  std::string saved = ProxyURL();
  SetProxyURL("");
  auto first = GetTransport();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, GetTransport());
  SetProxyURL("http://127.0.0.1:9");
  auto proxied = GetTransport();
  EXPECT_NE(first, proxied);
  EXPECT_EQ(proxied, GetTransport());
  SetProxyURL("");
  auto direct = GetTransport();
  EXPECT_NE(proxied, direct);
  EXPECT_EQ(direct, GetTransport());
  SetProxyURL(saved);
}

TEST(GetTransport, ConcurrentCallersGetAWorkingTransport) {
  std::vector<std::future<std::shared_ptr<HttpClient>>> callers;
  for (int i = 0; i < 8; ++i) callers.push_back(std::async(std::launch::async, [] { return GetTransport(); }));
  for (auto& caller : callers) EXPECT_NE(nullptr, caller.get());
  EXPECT_EQ(GetTransport(), GetTransport());
}

// A self-signed certificate for "localhost" made by the openssl command for each run.
class TlsTransportTest : public zrk::testing::TempDirTest {
 protected:
  void SetUp() override {
    cert_ = dir / "cert.pem";
    key_ = dir / "key.pem";
    auto made = runCommand(fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout {} -out {} 2>&1",
        shellQuote(key_.string()), shellQuote(cert_.string())));
    ASSERT_EQ(0, made.exitCode) << made.output;
  }

  std::unique_ptr<RunningServer> serve(const char* clientCa = nullptr) {
    auto server = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str(), clientCa);
    EXPECT_TRUE(server->is_valid());
    server->Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("gesund", "text/plain"); });
    return std::make_unique<RunningServer>(std::move(server));
  }

  base::Result<HttpResponse> get(const TransportOptions& options, const std::string& url) {
    auto transport = NewTransport(options);
    if (!transport) return base::fail(transport.error());
    return (*transport)->send(base::Context(), HttpRequest{.url = url, .timeout = 20s});
  }

  std::filesystem::path cert_, key_;
};

TEST_F(TlsTransportTest, TrustsOnlyTheGivenAuthority) {
  auto server = serve();
  const std::string url = fmt::format("https://localhost:{}/health", server->port());

  auto withFile = get({.caFile = cert_}, url);
  ASSERT_TRUE(withFile) << withFile.error().text();
  EXPECT_EQ("gesund", withFile->body);

  auto withPem = get({.caPem = readFile(cert_)}, url);
  ASSERT_TRUE(withPem) << withPem.error().text();
  EXPECT_EQ("gesund", withPem->body);

  auto systemStore = get({}, url);
  ASSERT_FALSE(systemStore);
  EXPECT_TRUE(base::is(systemStore.error(), base::Kind::Network)) << systemStore.error().text();

  // The certificate names "localhost", not the address.
  auto wrongName = get({.caFile = cert_}, fmt::format("https://127.0.0.1:{}/health", server->port()));
  ASSERT_FALSE(wrongName);
  EXPECT_TRUE(base::is(wrongName.error(), base::Kind::Network));
}

TEST_F(TlsTransportTest, PresentsTheClientCertificateWhenAsked) {
  auto server = serve(cert_.c_str());
  const std::string url = fmt::format("https://localhost:{}/health", server->port());

  auto authenticated = get({.caFile = cert_, .clientCertPem = readFile(cert_), .clientKeyPem = readFile(key_)}, url);
  ASSERT_TRUE(authenticated) << authenticated.error().text();
  EXPECT_EQ("gesund", authenticated->body);

  auto anonymous = get({.caFile = cert_}, url);
  EXPECT_FALSE(anonymous);
}

}  // namespace
}  // namespace zrk::net

#endif  // ZRK_HAVE_HTTPLIB
