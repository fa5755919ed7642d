/*
 * Serves IPv4 TCP connections on the host with poll and the socket calls. listenTcp binds a socket
 * and hands it to a HostListener, whose accept wraps each new descriptor in a HostConnection. Each
 * of these objects owns its descriptor and closes it in its destructor. Waiting goes through
 * waitReady, and failed system calls become errors through socketError.
 */
#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zrk::platform {
namespace {

// `code` is handed in rather than read from errno here, since calls in between may overwrite
// errno.
base::Error socketError(std::string_view what, int code) {
  base::Error err = base::errorf("{}: {}", what, std::strerror(code));
  if (code == EADDRINUSE) err.tag(base::Kind::Exist);
  if (code == EACCES || code == EPERM) err.tag(base::Kind::PermissionDenied);
  return err;
}

// Waits until `fd` is ready for `events` or the time-out passes (false).
base::Result<bool> waitReady(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    // poll also reports POLLERR and POLLHUP without being asked, and both count as ready: the
    // caller's next recv or send then brings out the error or the end of the stream.
    if (n >= 0) return n > 0;
    if (errno != EINTR) return base::fail(socketError("poll", errno));
  }
}

class HostConnection final : public TcpConnection {
 public:
  explicit HostConnection(int fd) : fd_(fd) {}
  ~HostConnection() override { ::close(fd_); }
  void setTimeout(std::chrono::milliseconds timeout) override { timeoutMs_ = static_cast<int>(timeout.count()); }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    for (;;) {
      auto ready = waitReady(fd_, POLLIN, timeoutMs_);
      if (!ready) return base::fail(ready.error());
      if (!*ready) return base::fail(base::Error("read: time-out", {base::Kind::DeadlineExceeded}));
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      // 0 bytes for a non-empty buffer is a success that means the peer has finished sending.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN) return base::fail(socketError("read", errno));
    }
  }

  base::Result<void> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      auto ready = waitReady(fd_, POLLOUT, timeoutMs_);
      if (!ready) return base::fail(ready.error());
      if (!*ready) return base::fail(base::Error("write: time-out", {base::Kind::DeadlineExceeded}));
      // Without MSG_NOSIGNAL, a send to a peer that has closed raises SIGPIPE, which by default
      // ends the whole process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::fail(socketError("write", errno));
      }
      // send may take only a part: of 1000 bytes with 600 taken, the last 400 go into the next
      // round.
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
  int timeoutMs_ = 10'000;
};

class HostListener final : public TcpListener {
 public:
  HostListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ~HostListener() override { ::close(fd_); }
  std::uint16_t port() const override { return port_; }

  base::Result<std::unique_ptr<TcpConnection>> accept(const base::Context& ctx) override {
    for (;;) {
      if (ctx.done()) return base::fail(base::Error("accept: cancelled", {base::Kind::Cancelled}));
      // A short slice instead of one long wait, so that a cancelled context is noticed after about
      // 50 ms even if no client connects.
      auto ready = waitReady(fd_, POLLIN, 50);
      if (!ready) return base::fail(ready.error());
      if (!*ready) continue;
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::unique_ptr<TcpConnection>(std::make_unique<HostConnection>(fd));
      // ECONNABORTED means that one client gave up before it was accepted; the listener goes on
      // with the next.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return base::fail(socketError("accept", errno));
    }
  }

 private:
  int fd_;
  std::uint16_t port_;
};

}  // namespace

base::Result<std::unique_ptr<TcpListener>> listenTcp(std::string_view address, std::uint16_t port) {
  const std::string where = fmt::format("listen {}:{}", address, port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton needs a terminated string, which a string_view does not promise. It takes dotted
  // numbers only, so "localhost" ends as InvalidInput.
  if (::inet_pton(AF_INET, std::string(address).c_str(), &addr.sin_addr) != 1) {
    return base::fail(base::Error(where + ": not an IPv4 address", {base::Kind::InvalidInput}));
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(socketError(where, errno));
  // SO_REUSEADDR lets a restarted program bind the port while old connections still linger in
  // TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    // Kept before close, which may change errno.
    int code = errno;
    ::close(fd);
    return base::fail(socketError(where, code));
  }
  // With port 0 the system picks a free port, so the real number is read back for
  // HostListener::port.
  socklen_t length = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  return std::unique_ptr<TcpListener>(std::make_unique<HostListener>(fd, ntohs(addr.sin_port)));
}

}  // namespace zrk::platform
