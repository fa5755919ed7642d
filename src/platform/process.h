#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zrk::platform::process {

// Starting other programs. `program` is a path, or a bare name that is looked up on the
// search path (Windows: CreateProcessW's own search, which tries the folder of this program and
// the current folder first; programs of the system are therefore started by systemProgram;
// host: PATH, where a folder this user may not search counts as not holding the program).
// Arguments are a list: on Windows they are joined into one command line by quoteArgument,
// which CommandLineToArgvW and the C runtime split back into the same list; on the host they
// go to execve unchanged. Errors: Kind::NotExist when the program is not found, else the
// system's error.

// The full path of a program of the operating system, so that no file of the same name in this
// program's folder, the current folder or the search path is started in its place: Windows
// "<system folder>\\<name>.exe" (GetSystemDirectoryW: "C:\\Windows\\System32\\cmd.exe" for
// "cmd"), host "/bin/<name>".
std::string systemProgram(std::string_view name);

// One environment variable for a child: name and value (UTF-8).
using EnvironmentEntry = std::pair<std::string, std::string>;

struct Options {
  // Variables set (or replaced) in the child on top of this process's environment.
  std::vector<EnvironmentEntry> environment;
  // The child's working folder; empty: this process's.
  std::filesystem::path workingDirectory;
  // runAttached: how long the child may take to end after a cancellation.
  std::chrono::milliseconds attachedGrace{5000};
};

struct Output {
  int exitCode = 0;
  // Standard output and standard error together, in the order the child wrote them.
  std::string text;
};

// Runs the program without a console window, collects its standard output and standard error
// through one pipe, and waits for it to end. Its standard input is empty. When `ctx` is
// cancelled the child is ended and the call fails with Kind::Cancelled.
base::Result<Output> runAndCollect(std::string_view program, std::span<const std::string> args,
                                   const base::Context& ctx, const Options& options = {});

// Starts the program detached from this process (its own process group, no console window,
// standard handles closed or null) and returns its process id without waiting for it.
base::Result<std::uint32_t> startDetached(std::string_view program, std::span<const std::string> args,
                                          const Options& options = {});

// Runs the program on this process's console with the same standard output and standard error
// and an empty standard input (the console's keys stay this process's), and waits for it;
// returns its exit code. While it runs, an interrupt (Ctrl+C) reaches the child as well.
// When `ctx` is cancelled the child is asked to end (SIGTERM on the host; on Windows it has the
// console's Ctrl+C), ended after Options::attachedGrace if it is still there, and the call fails with
// Kind::Cancelled (or Kind::DeadlineExceeded).
base::Result<int> runAttached(std::string_view program, std::span<const std::string> args,
                              const base::Context& ctx, const Options& options = {});

// One argument in the quoting of the Windows command line: unchanged when it is not empty and
// holds no blank, tab, newline or double quote; otherwise in double quotes, with each double
// quote and the backslashes before it (and those before the closing quote) doubled/escaped.
std::string quoteArgument(std::string_view argument);

// The program and arguments joined into a Windows command line with quoteArgument.
std::string joinCommandLine(std::string_view program, std::span<const std::string> args);

// Splits a Windows command line by the rules of CommandLineToArgvW: the first element (the
// program) ends at the first blank outside quotes and takes no escapes; in the arguments,
// 2n backslashes before a quote give n backslashes and the quote opens or closes, 2n+1 give n
// backslashes and a literal quote, and "" inside quotes gives one quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

}  // namespace zrk::platform::process
