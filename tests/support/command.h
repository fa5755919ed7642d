#pragma once

#include <string>

namespace zrk::testing {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output (add 2>&1 to the command for both streams)
};

// Runs `command` through the system shell; used by tests to drive real peers
// (minisign, tar, openssl) and the built executables.
CommandResult runCommand(const std::string& command);

// Quotes `text` as one shell word.
std::string shellQuote(const std::string& text);

}  // namespace zrk::testing
