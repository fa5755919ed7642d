#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace zrk::crypto {

// A TLS session on the server side, over a byte stream of the caller's. read() returns 0 when
// the peer has closed the session.
class TlsSession : public base::Reader, public base::Writer {};

// A TLS server identity: a key and a self-signed certificate made in memory when the server
// starts (ECDSA P-256, SHA-256, valid from an hour ago for one year, TLS 1.2 and later).
class TlsServer {
 public:
  virtual ~TlsServer() = default;
  // Runs the server side of the handshake over `in` and `out` (a connection that outlives the
  // session). Errors: "tls handshake: <reason>".
  virtual base::Result<std::unique_ptr<TlsSession>> accept(base::Reader& in, base::Writer& out) = 0;
  // The certificate as PEM text, for clients that want to trust it.
  virtual const std::string& certificatePem() const = 0;
};

// A server whose certificate names `commonName` and carries the DNS names and IP addresses
// as subject alternative names. Errors: "tls server: <reason>".
base::Result<std::shared_ptr<TlsServer>> NewSelfSignedTlsServer(std::string_view commonName,
                                                                std::span<const std::string> dnsNames,
                                                                std::span<const std::string> ipAddresses);

}  // namespace zrk::crypto
