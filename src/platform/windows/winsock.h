#pragma once

#include <winsock2.h>

namespace zrk::platform::win32 {

// Winsock started for this process (once; it stays started until the process ends).
inline bool winsockReady() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace zrk::platform::win32
