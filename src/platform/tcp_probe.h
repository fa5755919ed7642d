#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zrk::platform {

// True when something at `host`:`port` accepts a TCP connection within `timeout` (all the
// host's addresses tried in turn within that bound); the connection is closed at once. Any
// failure (name not resolved, refused, time-out) answers false.
bool tcpConnects(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace zrk::platform
