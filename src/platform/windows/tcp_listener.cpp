#include "platform/tcp_listener.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include "platform/windows/win32.h"
// clang-format on

#include <string>

#include "platform/windows/utf16.h"
#include "platform/windows/winsock.h"

namespace zrk::platform {
namespace {

using win32::winsockReady;

base::Error socketError(std::string_view what, int code) {
  base::Error err = win32::systemError(what, static_cast<unsigned long>(code));
  if (code == WSAEADDRINUSE) err.tag(base::Kind::Exist);
  if (code == WSAEACCES) err.tag(base::Kind::PermissionDenied);
  return err;
}

// Waits until `s` is readable (or writable) or the time-out passes (false).
base::Result<bool> waitReady(SOCKET s, bool forWrite, int timeoutMs) {
  WSAPOLLFD p{s, static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
  int n = ::WSAPoll(&p, 1, timeoutMs);
  if (n == SOCKET_ERROR) return base::fail(socketError("poll", ::WSAGetLastError()));
  return n > 0;
}

class WinConnection final : public TcpConnection {
 public:
  explicit WinConnection(SOCKET s) : socket_(s) {}
  ~WinConnection() override { ::closesocket(socket_); }
  void setTimeout(std::chrono::milliseconds timeout) override { timeoutMs_ = static_cast<int>(timeout.count()); }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto ready = waitReady(socket_, false, timeoutMs_);
    if (!ready) return base::fail(ready.error());
    if (!*ready) return base::fail(base::Error("read: time-out", {base::Kind::DeadlineExceeded}));
    int n = ::recv(socket_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    if (n == SOCKET_ERROR) return base::fail(socketError("read", ::WSAGetLastError()));
    return static_cast<std::size_t>(n);
  }

  base::Result<void> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      auto ready = waitReady(socket_, true, timeoutMs_);
      if (!ready) return base::fail(ready.error());
      if (!*ready) return base::fail(base::Error("write: time-out", {base::Kind::DeadlineExceeded}));
      int n = ::send(socket_, reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0);
      if (n == SOCKET_ERROR) return base::fail(socketError("write", ::WSAGetLastError()));
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  SOCKET socket_;
  int timeoutMs_ = 10'000;
};

class WinListener final : public TcpListener {
 public:
  WinListener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}
  ~WinListener() override { ::closesocket(socket_); }
  std::uint16_t port() const override { return port_; }

  base::Result<std::unique_ptr<TcpConnection>> accept(const base::Context& ctx) override {
    for (;;) {
      if (ctx.done()) return base::fail(base::Error("accept: cancelled", {base::Kind::Cancelled}));
      auto ready = waitReady(socket_, false, 50);
      if (!ready) return base::fail(ready.error());
      if (!*ready) continue;
      SOCKET s = ::accept(socket_, nullptr, nullptr);
      if (s != INVALID_SOCKET) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        return std::unique_ptr<TcpConnection>(std::make_unique<WinConnection>(s));
      }
      int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK && code != WSAECONNRESET && code != WSAEINTR) {
        return base::fail(socketError("accept", code));
      }
    }
  }

 private:
  SOCKET socket_;
  std::uint16_t port_;
};

}  // namespace

base::Result<std::unique_ptr<TcpListener>> listenTcp(std::string_view address, std::uint16_t port) {
  const std::string where = fmt::format("listen {}:{}", address, port);
  if (!winsockReady()) return base::fail(base::Error(where + ": Winsock is not available"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(port);
  if (::InetPtonW(AF_INET, win32::toWide(address).c_str(), &addr.sin_addr) != 1) {
    return base::fail(base::Error(where + ": not an IPv4 address", {base::Kind::InvalidInput}));
  }
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::fail(socketError(where, ::WSAGetLastError()));
  // Exclusive use: no other socket may take over the port while this one listens.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 16) != 0) {
    int code = ::WSAGetLastError();
    ::closesocket(s);
    return base::fail(socketError(where, code));
  }
  int length = sizeof(addr);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
  return std::unique_ptr<TcpListener>(std::make_unique<WinListener>(s, ::ntohs(addr.sin_port)));
}

}  // namespace zrk::platform
