#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zrk::platform {
namespace {

int fdOf(StdStream stream) {
  switch (stream) {
    case StdStream::In: return STDIN_FILENO;
    case StdStream::Out: return STDOUT_FILENO;
    case StdStream::Err: return STDERR_FILENO;
  }
  return -1;
}

// Waits until standard input is readable, polling so that cancellation is seen promptly.
base::Result<void> waitReadable(const base::Context& ctx) {
  while (true) {
    if (auto err = ctx.err()) return base::fail(*err);
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int rc = ::poll(&pfd, 1, 100);
    if (rc > 0) return {};
    if (rc < 0 && errno != EINTR) return base::failf("poll: {}", std::strerror(errno));
  }
}

// Reads one byte; returns false at the end of input.
base::Result<bool> readByte(const base::Context& ctx, char& c) {
  if (auto ok = waitReadable(ctx); !ok) return base::fail(ok.error());
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return true;
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN) return base::failf("read: {}", std::strerror(errno));
    if (auto ok = waitReadable(ctx); !ok) return base::fail(ok.error());
  }
}

}  // namespace

bool isTerminal(StdStream stream) { return ::isatty(fdOf(stream)) == 1; }

bool prepareConsole() { return isTerminal(StdStream::Out); }

base::Result<std::string> readLine(const base::Context& ctx) {
  std::string line;
  char c = 0;
  while (true) {
    auto got = readByte(ctx, c);
    if (!got) return base::fail(got.error());
    if (!*got) {
      if (line.empty()) return base::fail(base::Error("EOF", {base::Kind::Io}));
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

base::Result<void> readKey(const base::Context& ctx) {
  termios saved{};
  bool raw = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  char c = 0;
  auto got = readByte(ctx, c);
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!got) return base::fail(got.error());
  return {};
}

}  // namespace zrk::platform
