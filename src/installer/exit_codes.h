#pragma once

namespace zrk::installer {

// The codes the installer process ends with.
inline constexpr int kExitSuccess = 0;
// The step list was cancelled between two steps.
inline constexpr int kExitCancelled = 1;
// A step or the configuration reading failed with a code from 101 to 107, or the command line
// was malformed.
inline constexpr int kExitConfiguration = 2;
// Every other failure.
inline constexpr int kExitFailure = 16;

// The process exit code for a raw step or preparation code: 0 stays 0, 101 to 107 become 2,
// every other code becomes 16.
constexpr int processExitCode(int code) {
  if (code == 0) return kExitSuccess;
  if (code >= 101 && code <= 107) return kExitConfiguration;
  return kExitFailure;
}

}  // namespace zrk::installer
