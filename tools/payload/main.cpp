// zrk-payload: keys, signatures and payloads for the installer.
//
//   zrk-payload keygen --public <key.pub> --secret <key.key> [--force]
//   zrk-payload sign --key <key.key> [--timestamp <unix secs>] [--out <sig>] <file>
//   zrk-payload verify --public <key.pub> [--signature <sig>] <file>
//   zrk-payload build --key <key.key> --out <payload.tar.gz> [--version <v>] [--platform <p>]
//                     [--build-time <YYYY-MM-DDTHH:MM:SS>] [--service-commit <hex8>]
//                     [--shell-commit <hex8>] [--timestamp <unix secs>] [--work <dir>] <suite folder>
//   zrk-payload demo --size <bytes> --out <suite folder> [--seed <n>] [--shell <zrk.exe>]
//   zrk-payload embed <installer> <payload.tar.gz> <payload.tar.gz.minisig>
//   zrk-payload manifest --installer <installer.exe> --url <download URL> --out <folder>
//
// Secret keys are minisign's unencrypted form (`minisign -G -W`), so both tools share keys;
// signatures are minisign's pre-hashed form with CR LF line ends. Exit status: 0 on success,
// 1 when the work or a verification fails, 2 for a malformed command line.
#include <chrono>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zrk/settings.h>

#include "demo_suite.h"
#ifdef ZRK_PAYLOAD_MANIFEST
#include "manifest.h"
#endif
#include "payload/embedded.h"
#include "payload/minisign.h"
#include "platform/environment.h"
#include "secret_key.h"
#include "signer.h"
#include "suite_builder.h"
#include "global/utf8_path.h"

namespace {

namespace fs = std::filesystem;
using namespace zrk;

// Returned by the command functions, and also passed to std::exit by orExit. A signature that does
// not match ends with this status too, just like a file that cannot be read.
constexpr int kExitFailure = 1;
// Produced in main alone, either for a missing command word or for a caught UsageError.
constexpr int kExitUsage = 2;

// The manifest line depends on the same macro as the manifest command in main, so the help text
// names the command exactly when it is compiled in. The lone semicolon after the #endif ends the
// literal in both configurations.
constexpr std::string_view kUsage =
    "Aufruf:\n"
    "  zrk-payload keygen --public <key.pub> --secret <key.key> [--force]\n"
    "  zrk-payload sign --key <key.key> [--timestamp <unix secs>] [--out <sig>] <file>\n"
    "  zrk-payload verify --public <key.pub> [--signature <sig>] <file>\n"
    "  zrk-payload build --key <key.key> --out <payload.tar.gz> [--version <v>] [--platform <p>]\n"
    "                    [--build-time <T>] [--service-commit <hex8>] [--shell-commit <hex8>]\n"
    "                    [--timestamp <unix secs>] [--work <dir>] <suite folder>\n"
    "  zrk-payload demo --size <bytes> --out <suite folder> [--seed <n>] [--shell <zrk.exe>]\n"
    "  zrk-payload embed <installer> <payload.tar.gz> <payload.tar.gz.minisig>\n"
#ifdef ZRK_PAYLOAD_MANIFEST
    "  zrk-payload manifest --installer <installer.exe> --url <download URL> --out <folder>\n"
#endif
    ;

// Thrown by parse and the option helpers, and caught in main, which prints the message followed by
// the usage text and returns 2. It does not derive from std::exception, so a handler for that type
// would not catch it.
struct UsageError {
  std::string message;
};

// "--name value" options (flags without a value are named in `flags`) and positional words.
struct CommandLine {
  // Keyed by the option name without its leading dashes. The transparent comparator std::less<>
  // lets find and contains take a string_view without building a std::string first.
  std::map<std::string, std::string, std::less<>> options;
  std::vector<std::string> positional;

  // Keeps "not given" (nullopt) apart from "given but empty". A flag such as --force is stored
  // with an empty value and therefore yields an empty string here.
  std::optional<std::string> get(std::string_view name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
  // Absence is the error, not emptiness: --out "" passes this check with an empty string.
  std::string require(std::string_view name) const {
    auto value = get(name);
    if (!value) throw UsageError{fmt::format("die Option --{} fehlt", name)};
    return *value;
  }
  bool has(std::string_view name) const { return options.contains(name); }
};

// Splits the words after the command: argv[0] is the program and argv[1] the command, so the loop
// starts at 2. For `sign --key k.key f.bin` the result is options {key: k.key} and positional
// {f.bin}. Options and positional words may be mixed in any order, and a word with a single dash
// counts as positional.
CommandLine parse(int argc, char** argv, std::initializer_list<std::string_view> valued,
                  std::initializer_list<std::string_view> flags) {
  CommandLine line;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) {
      line.positional.emplace_back(arg);
      continue;
    }
    std::string name(arg.substr(2));
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      line.options[name] = "";
    } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
      // Checked before the index moves, so that the ++i below stays inside argv; `build --key`
      // ends here.
      if (i + 1 >= argc) throw UsageError{fmt::format("die Option --{} braucht einen Wert", name)};
      // The next word is taken as it stands, even if it starts with dashes: `--out --force` stores
      // "--force" as the value of out. When an option is repeated, the last value wins.
      line.options[name] = argv[++i];
    } else {
      throw UsageError{fmt::format("unbekannte Option {}", arg)};
    }
  }
  return line;
}

// A count with an optional unit (K, M, G decimal; KiB, MiB, GiB binary): "1200MB", "1.2GB".
std::uint64_t parseNumber(std::string_view text, std::string_view what) {
  // Reads the number, then looks up the rest of the text as a unit. "1.2GB" gives value 1.2 and
  // suffix "GB", hence 1200000000. The fixed format takes no exponent, so in "1e3" the "e3" is
  // left over as an unknown unit and the text is refused.
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  static const std::map<std::string_view, std::uint64_t> units = {
      {"", 1}, {"K", 1000}, {"KB", 1000}, {"M", 1000000}, {"MB", 1000000}, {"G", 1000000000},
      {"GB", 1000000000}, {"KiB", 1ull << 10}, {"MiB", 1ull << 20}, {"GiB", 1ull << 30}};
  auto unit = units.find(suffix);
  // The factor 1 for an unknown unit merely avoids dereferencing units.end(); the condition below
  // then refuses the text.
  double bytes = value * static_cast<double>(unit == units.end() ? 1 : unit->second);
  // The order of the tests matters: unit->second is read after an unknown unit has been ruled out.
  // The limit 1.8e19 lies just below 2^64 (about 1.845e19), the range of the result type. Without
  // a scaling unit the number must be whole, so "1.5" is refused while "1.5K" is 1500.
  if (ec != std::errc() || end == text.data() || unit == units.end() || value < 0 || bytes >= 1.8e19 ||
      (unit->second == 1 && value != static_cast<double>(static_cast<std::uint64_t>(value)))) {
    throw UsageError{fmt::format("{} ist keine gültige Zahl: {}", what, text)};
  }
  // A fraction that remains after scaling is cut off: "1.2345K" is 1234.5 and becomes 1234.
  return static_cast<std::uint64_t>(bytes);
}

// --timestamp, else SOURCE_DATE_EPOCH (a reproducible build's date), else now.
std::int64_t timestampOption(const CommandLine& line) {
  // Goes through parseNumber, so a malformed timestamp is a usage error with status 2. The second
  // argument is just the name shown in that message.
  if (auto given = line.get("timestamp")) return static_cast<std::int64_t>(parseNumber(*given, "--timestamp"));
  // An empty variable counts as unset and falls through to the current time; a set but malformed
  // one is a usage error, like a malformed option.
  if (auto epoch = platform::getEnv("SOURCE_DATE_EPOCH"); epoch && !epoch->empty()) {
    return static_cast<std::int64_t>(parseNumber(*epoch, "SOURCE_DATE_EPOCH"));
  }
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Both a missing and a surplus word are refused. `what` is a German noun phrase that is placed
// into the message, as in "genau eine Datei wird erwartet".
fs::path onePositional(const CommandLine& line, std::string_view what) {
  if (line.positional.size() != 1) throw UsageError{fmt::format("genau {} wird erwartet", what)};
  return global::pathOfUtf8(line.positional[0]);
}

// The path given as option `name`, else `fallback`.
fs::path optionalPath(const CommandLine& line, std::string_view name, fs::path fallback) {
  auto given = line.get(name);
  return given ? global::pathOfUtf8(*given) : fallback;
}

// Turns a result without a value into an exit status, printing the error on the way. Commands with
// further steps compare the status with 0 and return early.
int report(const base::Result<void>& result) {
  if (result) return 0;
  std::cerr << "zrk-payload: " << result.error().text() << "\n";
  return kExitFailure;
}

// The counterpart of report for results that carry a value: the caller gets the bare value and
// needs no error branch. On failure std::exit ends the process without unwinding the stack, so
// destructors of the callers' local objects do not run. Do not rely on them for clean-up around a
// call to this.
template <typename T>
T orExit(base::Result<T> result) {
  if (!result) {
    std::cerr << "zrk-payload: " << result.error().text() << "\n";
    std::exit(kExitFailure);
  }
  return std::move(*result);
}

int keygen(const CommandLine& line) {
  fs::path publicPath = global::pathOfUtf8(line.require("public"));
  fs::path secretPath = global::pathOfUtf8(line.require("secret"));
  std::error_code ec;
  // One existing file of the pair is enough to stop, since replacing just one would leave two keys
  // that do not belong together. The check comes before a key is generated. The error_code
  // overloads report a failed check as "does not exist" instead of throwing.
  if (!line.has("force") && (fs::exists(publicPath, ec) || fs::exists(secretPath, ec))) {
    std::cerr << "zrk-payload: die Schlüsseldatei existiert bereits (--force überschreibt sie)\n";
    return kExitFailure;
  }
  auto key = orExit(payloadtool::generateSecretKey());
  if (int rc = report(payloadtool::writeTextFile(secretPath, payloadtool::formatSecretKey(key))); rc != 0) return rc;
  fs::permissions(secretPath, fs::perms::owner_read | fs::perms::owner_write, ec);
  // The public key is derived from the secret key just written. It comes second, so a failed
  // secret key file leaves no new public key behind.
  if (int rc = report(payloadtool::writeTextFile(publicPath, payload::formatPublicKey(key.publicKey()))); rc != 0) return rc;
  std::cout << "Schlüssel " << key.publicKey().keyIdHex() << " erzeugt\n";
  return 0;
}

int sign(const CommandLine& line) {
  fs::path file = onePositional(line, "eine Datei");
  auto key = orExit(payloadtool::readSecretKeyFile(global::pathOfUtf8(line.require("key"))));
  auto text = orExit(payloadtool::signFile(file, key, timestampOption(line)));
  // The += appends to the file name itself, so file.bin becomes file.bin.minisig; operator/ would
  // name a child of the file instead. It works on a copy because += changes its left side and
  // `file` must stay as it is.
  fs::path out = optionalPath(line, "out", fs::path(file) += ".minisig");
  return report(payloadtool::writeTextFile(out, text));
}

int verify(const CommandLine& line) {
  fs::path file = onePositional(line, "eine Datei");
  // The inner orExit unwraps the file's text and the outer one the parsed key, so either failure
  // ends the run with its own message.
  auto pk = orExit(payload::parsePublicKey(orExit(payload::readWholeFile(global::pathOfUtf8(line.require("public"))))));
  fs::path sigPath = optionalPath(line, "signature", fs::path(file) += ".minisig");
  auto signature = orExit(payload::readWholeFile(sigPath));
  auto reader = orExit(payload::openFileReader(file));
  // An error during the check and a signature that does not match take different routes: the error
  // is printed to stderr by orExit, the mismatch is an ordinary false reported on stdout. Both end
  // with status 1.
  bool valid = orExit(payload::MinisignVerify(*reader, signature, pk));
  std::cout << (valid ? "Die Signatur ist gültig\n" : "Die Signatur ist nicht gültig\n");
  return valid ? 0 : kExitFailure;
}

int build(const CommandLine& line) {
  payloadtool::BuildOptions options;
  options.suiteDir = onePositional(line, "ein Suite-Ordner");
  options.output = global::pathOfUtf8(line.require("out"));
  options.key = orExit(payloadtool::readSecretKeyFile(global::pathOfUtf8(line.require("key"))));
  options.timestamp = timestampOption(line);
  options.version = line.get("version").value_or(std::string(settings::zrkVersion));
  // Falling back to the field's current value keeps the default set in BuildOptions, so that
  // default is not repeated here. The two commit options below work the same way.
  options.platform = line.get("platform").value_or(options.platform);
  options.buildTime = line.get("build-time").value_or("");
  options.serviceCommitID = line.get("service-commit").value_or(options.serviceCommitID);
  options.shellCommitID = line.get("shell-commit").value_or(options.shellCommitID);
  if (auto work = line.get("work")) options.workDir = global::pathOfUtf8(*work);
  // std::endl flushes after each line, so progress shows at once even when the output goes to a
  // pipe.
  options.progress = [](std::string_view text) { std::cout << text << std::endl; };
  return report(payloadtool::buildPayload(options));
}

int demo(const CommandLine& line) {
  payloadtool::DemoOptions options;
  options.outDir = global::pathOfUtf8(line.require("out"));
  // Takes the units of parseNumber, for example 1200MB or 1.2GB.
  options.size = parseNumber(line.require("size"), "--size");
  if (auto seed = line.get("seed")) options.seed = parseNumber(*seed, "--seed");
  if (auto shell = line.get("shell")) options.shellExecutable = global::pathOfUtf8(*shell);
  options.progress = [](std::string_view text) { std::cout << text << std::endl; };
  auto summary = orExit(payloadtool::generateDemoSuite(options));
  std::cout << fmt::format("Demo-Suite: {} Dateien, {} Bytes\n", summary.files, summary.bytes);
  return 0;
}

int embed(const CommandLine& line) {
  // The three words are told apart by position alone, so their order must match the usage text.
  if (line.positional.size() != 3) throw UsageError{"embed erwartet <installer> <payload.tar.gz> <payload.tar.gz.minisig>"};
  fs::path installer = global::pathOfUtf8(line.positional[0]);
  fs::path payloadFile = global::pathOfUtf8(line.positional[1]);
  fs::path signatureFile = global::pathOfUtf8(line.positional[2]);
  if (int rc = report(payload::embedPayload(installer, payloadFile, signatureFile)); rc != 0) return rc;
  // Read back what the installer will read at start-up.
  auto embedded = orExit(payload::openEmbeddedPayload(installer));
  // The size is looked up before anything is printed; if that fails, orExit ends the run and the
  // success line does not appear.
  std::cout << fmt::format("{}: Payload mit {} Bytes eingebettet\n", global::utf8Of(installer),
                           orExit(embedded.files.size(payload::kPayloadPath)));
  return 0;
}

#ifdef ZRK_PAYLOAD_MANIFEST
int manifest(const CommandLine& line) {
  if (!line.positional.empty()) throw UsageError{"manifest erwartet nur Optionen"};
  // C++ leaves the evaluation order of these arguments open, so with several options missing it is
  // not fixed which one the message names.
  auto written = orExit(payloadtool::writeWingetManifests(global::pathOfUtf8(line.require("installer")),
                                                         line.require("url"), global::pathOfUtf8(line.require("out"))));
  for (const auto& file : written) std::cout << global::utf8Of(file) << "\n";
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::string_view command = argv[1];
  try {
    // Each command passes parse its own list of options, and one outside the list is refused
    // before the handler runs. A new option therefore has to be added in three places: this list,
    // the handler and kUsage.
    if (command == "keygen") return keygen(parse(argc, argv, {"public", "secret"}, {"force"}));
    if (command == "sign") return sign(parse(argc, argv, {"key", "timestamp", "out"}, {}));
    if (command == "verify") return verify(parse(argc, argv, {"public", "signature"}, {}));
    if (command == "build") {
      return build(parse(argc, argv, {"key", "out", "version", "platform", "build-time", "service-commit",
                                      "shell-commit", "timestamp", "work"}, {}));
    }
    if (command == "demo") return demo(parse(argc, argv, {"size", "out", "seed", "shell"}, {}));
    if (command == "embed") return embed(parse(argc, argv, {}, {}));
#ifdef ZRK_PAYLOAD_MANIFEST
    if (command == "manifest") return manifest(parse(argc, argv, {"installer", "url", "out"}, {}));
#endif
    // Requested help goes to stdout with status 0, whereas a missing command above prints the same
    // text to stderr with status 2.
    if (command == "help" || command == "--help" || command == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Thrown rather than printed here, so an unknown command takes the same route as the other
    // usage errors: message, usage text, status 2.
    throw UsageError{fmt::format("unbekannter Befehl {}", command)};
  } catch (const UsageError& usage) {
    std::cerr << "zrk-payload: " << usage.message << "\n" << kUsage;
    return kExitUsage;
  }
}
