/*
 * Tells whether a TCP connection to a host comes about in time, without sending data over it.
 * tcpConnects resolves the name and tries the addresses in turn until one answers; connectsBefore
 * makes one non-blocking connect and closes the socket again. All attempts share one deadline, so
 * a later address gets only the time that is left.
 */
#include "platform/tcp_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zrk::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool connectsBefore(const addrinfo& address, Clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    while (true) {
      // Worked out anew in each round, so that signals interrupting poll do not lengthen the wait.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd watch{fd, POLLOUT, 0};
      const int ready = ::poll(&watch, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        int error = 0;
        socklen_t size = sizeof(error);
        // A refused connect makes the socket ready as well; only SO_ERROR tells the outcome, with
        // 0 for success.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace

bool tcpConnects(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const std::string hostName(host);
  const std::string service = std::to_string(port);
  if (::getaddrinfo(hostName.c_str(), service.c_str(), &hints, &addresses) != 0) return false;
  bool connected = false;
  // With a time-out of 3000 ms, a first address that fails after 1000 ms leaves 2000 ms for the
  // others.
  for (const addrinfo* a = addresses; a != nullptr && !connected && Clock::now() < deadline; a = a->ai_next) {
    connected = connectsBefore(*a, deadline);
  }
  ::freeaddrinfo(addresses);
  return connected;
}

}  // namespace zrk::platform
