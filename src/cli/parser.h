#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zrk::cli {

// The kinds of values an option takes. A Truth option given alone means true and takes a
// value only in the "-name=value" form; the others take their value after "=" or as the next
// argument.
enum class ValueKind { Text, Truth, Unsigned };

struct OptionSpec {
  std::string_view name;
  ValueKind kind;
  std::string_view help;
};

// The installer's options in the order the usage text lists them.
std::span<const OptionSpec> installerOptions();

// The values of the installer's command line; options not given keep these defaults.
struct CommandLine {
  std::string extract;
  bool portable = false;
  bool silent = false;
  std::string configFile;
  std::string installPath;
  // Any value of the unsigned 64-bit range; the port range is checked later.
  std::uint64_t port = 0;
  bool test = false;
  bool keepOldLogs = false;
  bool uninstall = false;
  std::string env;
  bool v = false;
  std::string telemetryEndDate;
  std::string additionalIPs;
  std::string additionalHostnames;
  bool cert = false;

  // The names of the options given on the command line.
  std::set<std::string, std::less<>> given;
  bool IsFlagUsed(std::string_view name) const { return given.contains(name); }
};

// Why the parser did not produce a CommandLine.
struct ParseFailure {
  // True for the help request (-h, -help, --h, --help); false for a malformed command line.
  bool help = false;
  // For a malformed command line: what was wrong, for example "Unbekannte Option: -x".
  std::string message;
};

// Parses the arguments after the program name. Options start with one or two dashes; the
// first argument that is not an option (also "-" alone), and everything after it, is ignored;
// "--" ends the options and is itself ignored. An option given twice keeps its last value.
// An argument that is not valid UTF-8 is malformed, and so are values that go into the suite's
// configuration and that a later run would refuse: a -telemetryEndDate that is no local point
// in time and -env values of known settings that do not fit them (behavior::ValidateDevSettings).
std::variant<CommandLine, ParseFailure> parse(std::span<const std::string> args);

// The usage text: one entry per option with its value kind and its help text.
std::string usageText(std::string_view programName);

// parse() as the process uses it: on success the CommandLine; on a help request the usage on
// `err` and exit code 0; on a malformed command line the message and the usage on `err` and
// exit code 2.
std::variant<CommandLine, int> parseOrExitCode(std::span<const std::string> args,
                                                std::string_view programName, std::ostream& err);

}  // namespace zrk::cli
