#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace zrk::platform {

// One accepted TCP connection. read() returns 0 when the peer has closed its side; read and
// write fail with Kind::DeadlineExceeded when the time-out set with setTimeout passes first.
class TcpConnection : public base::Reader, public base::Writer {
 public:
  virtual void setTimeout(std::chrono::milliseconds timeout) = 0;
};

// A listening TCP socket on one local address.
class TcpListener {
 public:
  virtual ~TcpListener() = default;
  // The port it listens on (the one chosen by the system when 0 was asked for).
  virtual std::uint16_t port() const = 0;
  // Waits for the next connection; fails with Kind::Cancelled once `ctx` ends.
  virtual base::Result<std::unique_ptr<TcpConnection>> accept(const base::Context& ctx) = 0;
};

// Listens on `address` (an IPv4 address such as "127.0.0.1") and `port`. Errors: the
// system's, with Kind::Exist when the port is in use and Kind::PermissionDenied when it may not
// be bound. The socket is not inherited by child processes.
base::Result<std::unique_ptr<TcpListener>> listenTcp(std::string_view address, std::uint16_t port);

}  // namespace zrk::platform
