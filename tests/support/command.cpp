#include "support/command.h"

#include <array>
#include <cstdio>

namespace zrk::testing {

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

CommandResult runCommand(const std::string& command) {
  CommandResult result;
#ifdef _WIN32
  // cmd /c drops the first and the last double quote of its command line: one more pair
  // keeps the quoting of the command itself intact.
  FILE* pipe = popen(("\"" + command + "\"").c_str(), "r");
#else
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (pipe == nullptr) return result;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) result.output.append(buf.data(), n);
  int status = pclose(pipe);
#ifdef _WIN32
  result.exitCode = status;
#else
  result.exitCode = (status & 0x7f) == 0 ? (status >> 8) & 0xff : 128 + (status & 0x7f);
#endif
  return result;
}

std::string shellQuote(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
#endif
}

}  // namespace zrk::testing
