/*
 * Issues a throwaway CA and a TLS server certificate, then runs one httplib server per role, each
 * on its own loopback port and thread. Control goes from Create to addRole to start: the TLS
 * servers load the PEM files that Create wrote, and start binds the roles added by then. Handlers
 * run on the servers' threads and meet in the settings map and the request log, which one mutex
 * guards; the list of roles has no lock and must be complete before start. The destructor calls
 * stop, which joins the threads before the roles are freed.
 */
#include "standin.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crypto/cert_issue.h"
#include "crypto/pem.h"
#include "crypto/pkcs12.h"
#include "global/io_handler.h"
#include "global/utf8_path.h"

namespace zrk::standin {
namespace {

using Clock = std::chrono::system_clock;

// Mode 0600 for every file, since the server's private key is written through here too.
base::Result<void> writeText(const std::filesystem::path& path, const std::string& text) {
  return global::DefaultIOHandler().WriteFile(path, global::bytesOf(text), std::filesystem::perms(0600));
}

std::string pemOf(std::string type, crypto::ByteView der) {
  return crypto::pemEncode({std::move(type), {}, crypto::Bytes(der.begin(), der.end())});
}

}  // namespace

base::Result<std::unique_ptr<StandIn>> StandIn::Create(Options options) {
  std::unique_ptr<StandIn> standIn(new StandIn(std::move(options)));
  auto caKey = crypto::generateEcKey();
  if (!caKey) return base::fail(caKey.error());
  standIn->caKey_ = std::move(*caKey);
  // Starting an hour back keeps a client whose clock lags a little from rejecting the certificate
  // as not yet valid.
  crypto::CertificateRequest ca{.commonName = "ZRK Stand-in CA", .isCA = true,
                                .notBefore = Clock::now() - std::chrono::hours(1),
                                .notAfter = Clock::now() + std::chrono::hours(24 * 3650)};
  // Self-signed: the CA's key serves as both subject and issuer key, and the issuer certificate is
  // empty because there is none above it.
  auto caDer = crypto::issueCertificate(ca, standIn->caKey_, standIn->caKey_, {});
  if (!caDer) return base::fail(caDer.error());
  standIn->caDer_ = std::move(*caDer);
  standIn->caPem_ = pemOf("CERTIFICATE", standIn->caDer_);

  auto serverKey = crypto::generateEcKey();
  if (!serverKey) return base::fail(serverKey.error());
  crypto::CertificateRequest server{.commonName = "localhost", .dnsNames = {"localhost"},
                                    .ipAddresses = {"127.0.0.1", "::1"},
                                    .notBefore = Clock::now() - std::chrono::hours(1),
                                    .notAfter = Clock::now() + std::chrono::hours(24 * 30)};
  auto serverDer = crypto::issueCertificate(server, *serverKey, standIn->caKey_, standIn->caDer_);
  if (!serverDer) return base::fail(serverDer.error());

  const auto& dir = standIn->options_.stateDir;
  if (auto made = global::DefaultIOHandler().MkdirAll(dir, std::filesystem::perms(0700)); !made) return base::fail(made.error());
  // server.pem holds the server's own certificate first and the CA after it, the order in which
  // TLS sends a chain.
  for (auto [name, text] : {std::pair{"ca.pem", standIn->caPem_},
                            std::pair{"server.pem", pemOf("CERTIFICATE", *serverDer) + standIn->caPem_},
                            std::pair{"server.key", pemOf("PRIVATE KEY", serverKey->pkcs8)}}) {
    if (auto written = writeText(dir / name, text); !written) return base::fail(written.error());
  }
  return standIn;
}

StandIn::~StandIn() { stop(); }

// Call it before start(). The returned reference stays valid while more roles are added, because
// roles_ holds pointers and growing it does not move the servers.
httplib::Server& StandIn::addRole(const std::string& name, bool tls) {
  auto role = std::make_unique<Role>();
  role->name = name;
  role->tls = tls;
  if (tls) {
    role->server = std::make_unique<httplib::SSLServer>(global::utf8Of(options_.stateDir / "server.pem").c_str(),
                                                        global::utf8Of(options_.stateDir / "server.key").c_str());
  } else {
    role->server = std::make_unique<httplib::Server>();
  }
  // One request per connection: a client's pooled connection would hold up stop().
  role->server->set_keep_alive_max_count(1);
  roles_.push_back(std::move(role));
  return *roles_.back()->server;
}

base::Result<void> StandIn::start() {
  nlohmann::json endpoints = nlohmann::json::object();
  for (auto& role : roles_) {
    if (!role->server->is_valid()) return base::failf("stand-in: the server of role {} cannot be set up", role->name);
    // Bound before the thread starts, so that url() below already has the real port.
    role->port = role->server->bind_to_any_port("127.0.0.1");
    if (role->port <= 0) return base::failf("stand-in: no free loopback port for role {}", role->name);
    httplib::Server* server = role->server.get();
    role->thread = std::thread([server] { server->listen_after_bind(); });
    endpoints[role->name] = url(role->name);
  }
  // stop() only reaches a server that has entered its accept loop.
  for (auto& role : roles_) {
    while (!role->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  started_ = true;
  endpoints["caFile"] = global::utf8Of(options_.stateDir / "ca.pem");
  endpoints["caPem"] = caPem_;
  // Written last, once the servers are accepting, so whoever reads this run's file can connect at
  // once.
  return writeText(endpointsFile(), endpoints.dump(2) + "\n");
}

// Can run twice, as by runStandIn and then the destructor: a joined thread is no longer joinable.
// The join waits for handlers still at work, so a "slow" answer delays it by the rest of its
// sleep.
void StandIn::stop() {
  for (auto& role : roles_) {
    if (role->server) role->server->stop();
    if (role->thread.joinable()) role->thread.join();
  }
}

std::string StandIn::url(const std::string& name) const {
  for (const auto& role : roles_) {
    if (role->name == name) return fmt::format("{}://127.0.0.1:{}", role->tls ? "https" : "http", role->port);
  }
  return {};
}

void StandIn::setValue(const std::string& role, const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  values_[{role, key}] = std::move(value);
}

// Returns a copy, as another thread may replace the entry once the lock is gone. An absent key
// reads as empty, so a role nobody switched answers normally.
std::string StandIn::value(const std::string& role, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find({role, key});
  return found == values_.end() ? std::string() : found->second;
}

void StandIn::record(const std::string& role, const httplib::Request& request) {
  ReceivedRequest received{.role = role, .method = request.method, .path = request.target, .body = request.body};
  for (const auto& [name, value] : request.headers) {
    // httplib adds the peer's address as headers of its own.
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      received.headers.emplace_back(name, value);
    }
  }
  std::lock_guard lock(mutex_);
  received_.push_back(std::move(received));
}

std::vector<ReceivedRequest> StandIn::received(const std::string& role) const {
  std::lock_guard lock(mutex_);
  std::vector<ReceivedRequest> found;
  for (const auto& request : received_) {
    if (role.empty() || request.role == role) found.push_back(request);
  }
  return found;
}

void StandIn::clearReceived() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

// Leaves the response untouched when it returns false, so a handler can go on to its own failure
// names or its normal answer.
bool StandIn::answerCommonFailure(const std::string& failure, httplib::Response& response) const {
  if (failure == "non-json") {
    response.set_content("<html><body>Service Unavailable</body></html>", "text/html");
  } else if (failure == "oversized") {
    // Valid JSON, far larger than any answer of the real services.
    response.set_content("{\"error\":\"\",\"padding\":\"" + std::string(16u << 20, 'x') + "\"}", "application/json");
  } else if (failure == "slow") {
    // Blocks only the thread of this request: mutex_ is not held here, so other roles keep
    // answering.
    std::this_thread::sleep_for(options_.slowAnswer);
    response.set_content("{}", "application/json");
  } else if (failure.starts_with("status:")) {
    // The prefix is 7 characters long: "status:503" leaves "503".
    response.status = std::stoi(failure.substr(7));
    response.set_content("{}", "application/json");
  } else {
    return false;
  }
  return true;
}

// Takes no lock: it reads the CA and the options, which do not change after Create, and each call
// makes a new key.
base::Result<StandIn::Issued> StandIn::issueLeaf(const std::string& commonName, std::vector<std::string> dnsNames,
                                                 std::vector<std::string> ipAddresses) const {
  // RSA, as the operator's backend issues them (the certificate readers expect RSA keys).
  auto key = crypto::generateRsaKey(2048);
  if (!key) return base::fail(key.error());
  crypto::CertificateRequest leaf{.commonName = commonName, .dnsNames = std::move(dnsNames),
                                  .ipAddresses = std::move(ipAddresses),
                                  .notBefore = Clock::now() - std::chrono::hours(1),
                                  .notAfter = Clock::now() + options_.leafValidity};
  auto der = crypto::issueCertificate(leaf, *key, caKey_, caDer_);
  if (!der) return base::fail(der.error());
  auto archive = crypto::createPkcs12(*key, {*der, caDer_}, "");
  if (!archive) return base::fail(archive.error());
  return Issued{std::move(*archive), std::move(*der)};
}

}  // namespace zrk::standin
