/*
 * Turns the installer's arguments into a CommandLine or a ParseFailure, driven by one static
 * option table. parse() splits an argument into name and value, looks the name up, converts the
 * value by its kind and lets store() put it into the field of that name; values meant for the
 * configuration are checked after the loop. usageText() prints the same table, and
 * parseOrExitCode() turns a failure into output and an exit code. A new option needs a table
 * entry, a branch in store() and a CommandLine field.
 */
#include "cli/parser.h"

#include <array>
#include <charconv>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "behavior/dev_settings.h"
#include "behavior/local_time.h"
#include "config/install_path_rule.h"

namespace zrk::cli {
namespace {

// A name must match its branch in store() letter for letter. The array size is written out: with
// fewer than 15 entries the rest would be value-initialised to options with an empty name and
// would show up in the usage text.
constexpr std::array<OptionSpec, 15> kOptions{{
    {"extract", ValueKind::Text,
     "Die Daten in dieses Verzeichnis extrahieren. Dieses Flag kann nicht mit anderen Flags "
     "kombiniert werden."},
    {"portable", ValueKind::Truth,
     "Ob das ZRK nur gestartet (nicht installiert) werden soll. Dieses Flag kann nicht mit "
     "anderen Flags kombiniert werden."},
    {"silent", ValueKind::Truth, "Startet den Installer im nicht interaktiven Modus"},
    {"configFile", ValueKind::Text,
     "Die Konfigurationsdatei für den Installationsvorgang (zrk_config.json)"},
    {"installPath", ValueKind::Text, "Der Installationspfad"},
    {"port", ValueKind::Unsigned, "Der Port fürs Frontend"},
    {"test", ValueKind::Truth, "Ob der Testmodus aktiviert ist (kein PROD-Weg)"},
    {"keepOldLogs", ValueKind::Truth, "Do not move old log files"},
    {"uninstall", ValueKind::Truth,
     "Ob der Rechner von allen Bestandteilen einer ZRK-Installation befreit werden soll."},
    {"env", ValueKind::Text,
     "Optionale Umgebungsvariablen im Format \"variable=wert;variable2=wert2\", welche in die "
     "Konfiguration übernommen werden. Werte dürfen Gleichzeichen enthalten."},
    {"v", ValueKind::Truth, "Zeigt Versionsinformationen an"},
    {"telemetryEndDate", ValueKind::Text, "Enddatum für die Telemetrie"},
    {"additionalIPs", ValueKind::Text,
     "Optionale zusätzliche IPs für das ZRK-Zertifikat, kommasepariert. Wird nur verwendet mit "
     "dem Parameter 'cert'. Beispiel: 192.168.0.1,2001:db8:0:8d3:0:8a2e:1370:7334"},
    {"additionalHostnames", ValueKind::Text,
     "Optionale zusätzliche Hostnamen für das ZRK-Zertifikat, kommasepariert. Wird nur "
     "verwendet mit dem Parameter 'cert'. Beispiel: zrk.local,praxisserver"},
    {"cert", ValueKind::Truth,
     "Gibt an, ob ein ZRK-Zertifikat bestellt und installiert werden soll (nur in der "
     "Übergangsphase optional). Dieses ermöglicht eine ordentliche HTTPS-Verbindung zum ZRK."},
}};

// Exact and case-sensitive, so "Silent" is not found. The pointer refers to the static table and
// stays valid for the whole run. nullptr also comes back for h and help, which parse() handles
// itself.
const OptionSpec* findOption(std::string_view name) {
  for (const auto& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Compares against fixed spellings instead of ignoring case: "TRUE" is accepted, "tRUE" and the
// empty text are not.
std::optional<bool> parseTruth(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Decimal digits only: no sign, no blanks, no base prefix; at most the unsigned 64-bit range.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, a digit 5 gives the limit 1844674407370955161 and passes; a digit 6
    // gives 1844674407370955160 and is refused, as the result would be one past the maximum.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Each branch takes the argument that fits the option's kind and ignores the other two. A name
// without a branch is dropped without an error.
void store(CommandLine& cl, std::string_view name, const std::string& text, bool truth,
           std::uint64_t number) {
  if (name == "extract") cl.extract = text;
  else if (name == "portable") cl.portable = truth;
  else if (name == "silent") cl.silent = truth;
  else if (name == "configFile") cl.configFile = text;
  else if (name == "installPath") cl.installPath = text;
  else if (name == "port") cl.port = number;
  else if (name == "test") cl.test = truth;
  else if (name == "keepOldLogs") cl.keepOldLogs = truth;
  else if (name == "uninstall") cl.uninstall = truth;
  else if (name == "env") cl.env = text;
  else if (name == "v") cl.v = truth;
  else if (name == "telemetryEndDate") cl.telemetryEndDate = text;
  else if (name == "additionalIPs") cl.additionalIPs = text;
  else if (name == "additionalHostnames") cl.additionalHostnames = text;
  else if (name == "cert") cl.cert = truth;
}

// The empty label tells usageText() to print the option without a value word.
std::string_view kindLabel(ValueKind kind) {
  switch (kind) {
    case ValueKind::Text: return "Text";
    case ValueKind::Truth: return "";
    case ValueKind::Unsigned: return "Zahl";
  }
  return "";
}

// The values that go into the suite's configuration as they are: a value that a later run
// would refuse on reading the configuration is refused here, before anything is written.
std::optional<std::string> writtenValueError(const CommandLine& cl) {
  // An empty value skips its check, so -telemetryEndDate= passes. When both values are bad, the
  // date is the one reported.
  if (!cl.telemetryEndDate.empty()) {
    if (auto parsed = behavior::ParseLocalDateTime(cl.telemetryEndDate); !parsed) {
      return fmt::format("ungültiger Wert \"{}\" für die Option -telemetryEndDate: {}; erwartet wird ein "
                         "Zeitpunkt wie 2026-09-10T07:39:18",
                         config::PrintableText(cl.telemetryEndDate), parsed.error().text());
    }
  }
  if (!cl.env.empty()) {
    if (auto valid = behavior::ValidateDevSettings(behavior::ParseEnvFlag(cl.env).settings); !valid) {
      return fmt::format("ungültiger Wert für die Option -env: {}", config::PrintableText(valid.error().text()));
    }
  }
  return std::nullopt;
}

// PrintableText escapes the invalid bytes, so the message that quotes the argument is itself
// readable text.
ParseFailure notUtf8(std::string_view arg) {
  return ParseFailure{false, fmt::format("das Argument \"{}\" ist kein gültiger UTF-8-Text",
                                         config::PrintableText(arg))};
}

}  // namespace

std::span<const OptionSpec> installerOptions() { return kOptions; }

std::variant<CommandLine, ParseFailure> parse(std::span<const std::string> args) {
  CommandLine cl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    // Comes after the test for a non-option, so a trailing argument that is ignored may hold any
    // bytes, and before the messages below quote the argument.
    if (!config::IsValidUtf8(arg)) return notUtf8(arg);
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return ParseFailure{false, fmt::format("ungültige Schreibweise der Option: {}", arg)};
    }
    std::string_view name = body;
    std::optional<std::string_view> inlineValue;
    // The first "=" splits: -env=ZRK_A=x=y gives the name env and the value ZRK_A=x=y. After
    // "-env=" the value is present but empty, which is not the same as no inline value, where the
    // next argument is taken.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      inlineValue = body.substr(eq + 1);
    }
    const OptionSpec* option = findOption(name);
    if (option == nullptr) {
      // Arguments are handled left to right and the first finding ends the parse: -h before an
      // unknown option gives the help, after it the error.
      if (name == "h" || name == "help") return ParseFailure{true, {}};
      return ParseFailure{false, fmt::format("unbekannte Option: -{}", name)};
    }

    std::string text;
    bool truth = false;
    std::uint64_t number = 0;
    if (option->kind == ValueKind::Truth) {
      truth = true;
      if (inlineValue) {
        auto parsed = parseTruth(*inlineValue);
        if (!parsed) {
          return ParseFailure{false, fmt::format("ungültiger Wert \"{}\" für die Option -{}: "
                                                 "erwartet wird true oder false",
                                                 *inlineValue, name)};
        }
        truth = *parsed;
      }
    } else {
      if (inlineValue) {
        text = std::string(*inlineValue);
      } else if (i + 1 < args.size()) {
        // Advancing i consumes the value, so in "-configFile -v" the -v is a file name and not an
        // option. An inline value needs no UTF-8 check of its own, being part of the argument
        // checked above.
        text = args[++i];
        if (!config::IsValidUtf8(text)) return notUtf8(text);
      } else {
        return ParseFailure{false, fmt::format("die Option -{} braucht einen Wert", name)};
      }
      // An empty folder would silently mean "no extract folder", and with it install mode.
      if (option->name == "extract" && text.empty()) {
        return ParseFailure{false, "ungültiger Wert \"\" für die Option -extract: erwartet wird ein Verzeichnis"};
      }
      if (option->kind == ValueKind::Unsigned) {
        auto parsed = parseUnsigned(text);
        if (!parsed) {
          return ParseFailure{false, fmt::format("ungültiger Wert \"{}\" für die Option -{}: "
                                                 "erwartet wird eine nicht negative ganze Zahl",
                                                 text, name)};
        }
        number = *parsed;
      }
    }
    // Also runs when the value equals the default: -port=0 leaves port at 0 but puts "port" into
    // given, and that is how IsFlagUsed tells it from an absent option.
    store(cl, option->name, text, truth, number);
    cl.given.emplace(option->name);
  }
  // Looks at the final values, so a bad -telemetryEndDate followed by a good one passes, while a
  // bad -port fails on the spot even if a later one would fit.
  if (auto error = writtenValueError(cl)) return ParseFailure{false, std::move(*error)};
  return cl;
}

std::string usageText(std::string_view programName) {
  std::string out = fmt::format("Verwendung: {} [Optionen]\n", programName);
  out += "Optionen beginnen mit einem oder zwei Bindestrichen. Ein Wert folgt nach \"=\" oder als "
         "nächstes Argument; ein Schalter allein bedeutet true und nimmt einen Wert nur nach \"=\" "
         "an (-silent=false).\n";
  for (const auto& option : kOptions) {
    auto label = kindLabel(option.kind);
    if (label.empty()) {
      out += fmt::format("  -{}\n", option.name);
    } else {
      out += fmt::format("  -{} {}\n", option.name, label);
    }
    out += fmt::format("        {}\n", option.help);
  }
  // These two names are handled in parse() and are not in the table, so their entry is added by
  // hand.
  out += "  -h, -help\n        Zeigt diese Hilfe an\n";
  return out;
}

std::variant<CommandLine, int> parseOrExitCode(std::span<const std::string> args,
                                                std::string_view programName, std::ostream& err) {
  auto parsed = parse(args);
  if (auto* cl = std::get_if<CommandLine>(&parsed)) return std::move(*cl);
  const auto& failure = std::get<ParseFailure>(parsed);
  if (failure.help) {
    err << usageText(programName);
    return 0;
  }
  err << failure.message << '\n' << usageText(programName);
  return 2;
}

}  // namespace zrk::cli
