#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "identity/binary_time.h"

namespace zrk::tools {

// The commands of zrk-identity; `args` excludes the program name. Output goes to `out`,
// messages to `err`; the result is the process exit code (0 success, 1 failure, 2 usage).
//
//   instance-id    [--config <folder>] [--create]   the 16-character instance identifier
//   activation-key [--config <folder>] [--create]   the activation key (changes on every call)
//   seed-info      [--config <folder>]              what the seed file holds, never the seed
//
// The folder defaults to the suite's configuration folder. Without --create a missing or
// unusable seed file is an error and nothing is written.
int runIdentityTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// RFC 3339 with nanoseconds and the record's zone: "2026-09-10T07:39:18.123456789+02:00",
// "...Z" for UTC.
std::string formatTime(const identity::BinaryTime& time);

}  // namespace zrk::tools
