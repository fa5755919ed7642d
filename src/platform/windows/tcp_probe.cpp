#include "platform/tcp_probe.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include "platform/windows/win32.h"
// clang-format on

#include <mutex>
#include <string>

#include "platform/windows/utf16.h"
#include "platform/windows/winsock.h"

namespace zrk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the whole process and stays up until it ends.
using win32::winsockReady;

bool connectsBefore(const ADDRINFOW& address, Clock::time_point deadline) {
  SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  bool connected = false;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left > 0) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
        if (::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable)) {
          int error = 0;
          int size = sizeof(error);
          connected = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
        }
      }
    }
  }
  ::closesocket(s);
  return connected;
}

}  // namespace

bool tcpConnects(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!winsockReady()) return false;
  const auto deadline = Clock::now() + timeout;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* addresses = nullptr;
  const std::wstring wideHost = win32::toWide(host);
  const std::wstring service = std::to_wstring(port);
  if (::GetAddrInfoW(wideHost.c_str(), service.c_str(), &hints, &addresses) != 0) return false;
  bool connected = false;
  for (const ADDRINFOW* a = addresses; a != nullptr && !connected && Clock::now() < deadline; a = a->ai_next) {
    connected = connectsBefore(*a, deadline);
  }
  ::FreeAddrInfoW(addresses);
  return connected;
}

}  // namespace zrk::platform
