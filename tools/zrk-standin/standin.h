#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "base/result.h"
#include "certs/seal.h"
#include "crypto/bytes.h"
#include "crypto/x509.h"

namespace zrk::standin {

// One request a role received, as the tests read it back.
struct ReceivedRequest {
  std::string role;
  std::string method;
  std::string path;  // with the query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// How the stand-in starts.
struct Options {
  // Where the CA, the TLS server certificate and key and the endpoints file are written.
  std::filesystem::path stateDir;
  // The data centre's private keys with which ordered certificates are sealed.
  certs::DataCentrePrivateKeys dataCentreKeys;
  // The value the certificate backend expects in "Ocp-Apim-Subscription-Key".
  std::string subscriptionKey;
  // Validity of an ordered certificate.
  std::chrono::hours leafValidity = std::chrono::hours(24 * 365);
  // How long a "slow" answer waits before it is sent.
  std::chrono::milliseconds slowAnswer = std::chrono::seconds(60);
};

// The shared server and state of all roles: one loopback port per role (HTTP or HTTPS with
// the stand-in's own CA), the failure each role is switched to, and the record of every
// request. A role is a function that calls addRole and registers its handlers on the server
// it gets; handlers run on the servers' threads, so everything here is thread-safe.
class StandIn {
 public:
  // Creates the CA and the TLS server certificate (for "localhost", 127.0.0.1 and ::1) and
  // writes them to the state folder.
  static base::Result<std::unique_ptr<StandIn>> Create(Options options);
  ~StandIn();

  // A server for the role `name` on a free loopback port, TLS when `tls` is set. The role's
  // URL appears in the endpoints file under `name`.
  httplib::Server& addRole(const std::string& name, bool tls);

  // Starts every role's server; then writes "endpoints.json" to the state folder: the base
  // URL of each role, "caFile" (the CA's PEM file) and "caPem".
  base::Result<void> start();
  void stop();

  // The base URL of a role ("https://127.0.0.1:<port>"); empty for an unknown role.
  std::string url(const std::string& role) const;
  std::filesystem::path endpointsFile() const { return options_.stateDir / "endpoints.json"; }
  const std::string& caPem() const { return caPem_; }
  const Options& options() const { return options_; }

  // The failure a role is switched to ("" for normal answers). Roles define their own names;
  // the common ones are "non-json", "oversized", "slow" and "status:<n>".
  void setFailure(const std::string& role, std::string failure) { setValue(role, "failure", std::move(failure)); }
  std::string failure(const std::string& role) const { return value(role, "failure"); }
  // Further settings of a role by name (for example the TXT records of the resolver).
  void setValue(const std::string& role, const std::string& key, std::string value);
  std::string value(const std::string& role, const std::string& key) const;

  void record(const std::string& role, const httplib::Request& request);
  // What the roles received, in arrival order; only the role's when `role` is not empty.
  std::vector<ReceivedRequest> received(const std::string& role = {}) const;
  void clearReceived();

  // Answers shared by the roles for the common failures; true when `failure` was one of them
  // and the response is filled.
  bool answerCommonFailure(const std::string& failure, httplib::Response& response) const;

  // A leaf certificate and RSA key issued by the stand-in's CA, as an unencrypted PKCS#12 archive
  // with the CA in the chain; also the leaf's DER.
  struct Issued {
    crypto::Bytes pkcs12;
    crypto::Bytes leafDer;
  };
  base::Result<Issued> issueLeaf(const std::string& commonName, std::vector<std::string> dnsNames,
                                 std::vector<std::string> ipAddresses) const;
  const crypto::Bytes& caDer() const { return caDer_; }

 private:
  explicit StandIn(Options options) : options_(std::move(options)) {}

  struct Role {
    std::string name;
    bool tls = false;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    std::thread thread;
  };

  Options options_;
  crypto::PrivateKey caKey_;
  crypto::Bytes caDer_;
  std::string caPem_;
  std::vector<std::unique_ptr<Role>> roles_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> values_;
  std::vector<ReceivedRequest> received_;
  bool started_ = false;
};

}  // namespace zrk::standin
