#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/context.h"
#include "cli/parser.h"
#include "installer/installation.h"

namespace zrk::startup {

// The build's test-version flag ("true" without regard to case in the build settings).
bool isTestVersionBuild();

// The Args of a run from the parsed command line; LogFile is "zrk_installer.log".
installer::Args argsFrom(const cli::CommandLine& commandLine);

// Builds the Installation with every collaborator of this build wired in, in start-up order:
// start-up logger and message handler, configuration folder, file operations, the defaults,
// developer settings from -env, the telemetry end date check, the embedded payload. Problems
// are shown as messages and start-up goes on. `ctx` becomes the installation's Context.
std::unique_ptr<installer::Installation> buildInstallation(const cli::CommandLine& commandLine,
                                                           const base::Context& ctx);

// The whole run of the process: cancellation on signals, command line, Installation, the
// built-in public key, mode dispatch. Returns the process exit code.
int runInstaller(std::span<const std::string> args);

}  // namespace zrk::startup
