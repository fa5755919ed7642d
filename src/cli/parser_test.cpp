/*
 * Tests the command line parser through its public functions, mostly with tables of argument lists
 * and expected results. Successful parses go through parsedOk(), and fieldValue() turns the field
 * under test into text so that one table can cover the three kinds of values. Failures are
 * compared by their German message, in full where the parser writes all of it and by its beginning
 * where another module supplies the rest. The last tests fix the complete usage text and the exit
 * codes with their output.
 */
#include "cli/parser.h"

#include <sstream>

#include <gtest/gtest.h>

namespace zrk::cli {
namespace {

// Takes a vector so that tests can write a braced list, which std::span does not accept directly.
// The vector is gone when the function returns; the result owns its strings and does not refer to
// it.
std::variant<CommandLine, ParseFailure> parseArgs(std::vector<std::string> args) {
  return parse(args);
}

// ASSERT macros need a void function, so a failed parse is recorded with ADD_FAILURE and a default
// CommandLine is returned. The test goes on, and further mismatches may follow from that first
// failure.
CommandLine parsedOk(std::vector<std::string> args) {
  auto result = parseArgs(args);
  if (auto* failure = std::get_if<ParseFailure>(&result)) {
    ADD_FAILURE() << "parse failed: " << failure->message;
    return {};
  }
  return std::get<CommandLine>(result);
}

TEST(ParserTest, NoArgumentsGiveTheDefaults) {
  auto cl = parsedOk({});
  EXPECT_EQ(cl.extract, "");
  EXPECT_FALSE(cl.portable);
  EXPECT_FALSE(cl.silent);
  EXPECT_EQ(cl.port, 0u);
  EXPECT_FALSE(cl.v);
  // The values above cannot show whether an option was given, since a given one may equal its
  // default; the empty set does.
  EXPECT_TRUE(cl.given.empty());
}

// One accepted command line and the single field it is expected to set.
struct ValueCase {
  std::vector<std::string> args;
  // Used twice: as the key for fieldValue() and as the option name for IsFlagUsed(), so it must be
  // spelled like the option, without dashes.
  std::string field;
  std::string expected;  // the field's value: text, "1"/"0" for truths, decimal for numbers
};

// The counterpart of store() in the parser: a new option needs a branch here before a table row
// can name it. An unknown name fails the test instead of comparing against an empty text, which
// some rows expect.
std::string fieldValue(const CommandLine& cl, const std::string& field) {
  auto truth = [](bool b) { return std::string(b ? "1" : "0"); };
  if (field == "extract") return cl.extract;
  if (field == "portable") return truth(cl.portable);
  if (field == "silent") return truth(cl.silent);
  if (field == "configFile") return cl.configFile;
  if (field == "installPath") return cl.installPath;
  if (field == "port") return std::to_string(cl.port);
  if (field == "test") return truth(cl.test);
  if (field == "keepOldLogs") return truth(cl.keepOldLogs);
  if (field == "uninstall") return truth(cl.uninstall);
  if (field == "env") return cl.env;
  if (field == "v") return truth(cl.v);
  if (field == "telemetryEndDate") return cl.telemetryEndDate;
  if (field == "additionalIPs") return cl.additionalIPs;
  if (field == "additionalHostnames") return cl.additionalHostnames;
  if (field == "cert") return truth(cl.cert);
  ADD_FAILURE() << "no field " << field;
  return {};
}

TEST(ParserTest, OptionValuesInEveryAcceptedForm) {
  // The port rows include 70000, above the range of real ports, because the parser accepts the
  // full unsigned 64-bit range, and 18446744073709551615, the largest value that fits. The rows
  // for -silent cover the lone switch and several of the accepted spellings for true and false.
  const ValueCase cases[] = {
      {{"-extract=C:\\out"}, "extract", "C:\\out"},
      {{"--extract=C:\\out"}, "extract", "C:\\out"},
      {{"-extract", "C:\\out"}, "extract", "C:\\out"},
      {{"--extract", "C:\\out"}, "extract", "C:\\out"},
      // The next argument is the value even when it starts with a dash.
      {{"-configFile", "-v"}, "configFile", "-v"},
      {{"-installPath="}, "installPath", ""},
      // Only the first "=" separates: the value keeps the others.
      {{"-env=ZRK_A=x=y;ZRK_B=2"}, "env", "ZRK_A=x=y;ZRK_B=2"},
      {{"-port=70000"}, "port", "70000"},
      {{"--port", "70000"}, "port", "70000"},
      {{"-port=0"}, "port", "0"},
      {{"-port=18446744073709551615"}, "port", "18446744073709551615"},
      {{"-silent"}, "silent", "1"},
      {{"--silent"}, "silent", "1"},
      {{"-silent=false"}, "silent", "0"},
      {{"-silent=0"}, "silent", "0"},
      {{"-silent=TRUE"}, "silent", "1"},
      {{"-silent=t"}, "silent", "1"},
      {{"-portable"}, "portable", "1"},
      {{"-test=true"}, "test", "1"},
      {{"-keepOldLogs"}, "keepOldLogs", "1"},
      {{"-uninstall"}, "uninstall", "1"},
      {{"-v"}, "v", "1"},
      {{"-cert=False"}, "cert", "0"},
      {{"-telemetryEndDate", "2026-12-31T23:59:59"}, "telemetryEndDate", "2026-12-31T23:59:59"},
      {{"-additionalIPs=192.168.0.1,::1"}, "additionalIPs", "192.168.0.1,::1"},
      {{"-additionalHostnames", "zrk.local"}, "additionalHostnames", "zrk.local"},
      // A truth option alone does not take the next argument as its value.
      {{"-silent", "false"}, "silent", "1"},
      // A later occurrence wins.
      {{"-port=1", "-port=2"}, "port", "2"},
      {{"-silent", "-silent=false"}, "silent", "0"},
  };
  for (const auto& c : cases) {
    // Adds the argument list to a failure message, which would otherwise not tell which row it
    // came from.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto cl = parsedOk(c.args);
    EXPECT_EQ(fieldValue(cl, c.field), c.expected);
    // Needed for rows such as -port=0, -silent=false and -installPath=, whose expected value is
    // the default: without this check they would pass even if the option were ignored.
    EXPECT_TRUE(cl.IsFlagUsed(c.field));
  }
}

TEST(ParserTest, ArgumentsAfterTheOptionsAreIgnored) {
  // Four ways to end the options: a plain word, "--", a lone "-", and "false", which a switch does
  // not take as its value. The -v behind them would be accepted if the parser went on, so a cl.v
  // of false shows that it stopped.
  const std::vector<std::string> cases[] = {
      {"-silent", "rest", "-v"},
      {"-silent", "--", "-v"},
      {"-silent", "-", "-v"},
      {"-silent", "false", "-v"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto cl = parsedOk(args);
    EXPECT_TRUE(cl.silent);
    EXPECT_FALSE(cl.v);
    EXPECT_FALSE(cl.IsFlagUsed("v"));
  }
}

TEST(ParserTest, RecordsOnlyTheOptionsGiven) {
  auto cl = parsedOk({"-port=0", "--test=false", "-installPath", "x"});
  // port and test are given with their default values and still count. The names are stored
  // without dashes, and std::set sorts them, so the order on the command line does not matter to
  // the comparison.
  EXPECT_EQ(cl.given, (std::set<std::string, std::less<>>{"installPath", "port", "test"}));
  EXPECT_FALSE(cl.IsFlagUsed("silent"));
}

// A refused command line. The message is the whole expected text in MalformedCommandLines and just
// its beginning in the test of the configuration values.
struct FailureCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(ParserTest, MalformedCommandLines) {
  // The port rows go through the number parser's refusals: sign, letters, empty text, blank and
  // overflow, where 18446744073709551616 is one past the largest value. Unknown options are
  // reported with a single dash even when given with two. An empty -extract is refused both inline
  // and as a separate argument.
  const FailureCase cases[] = {
      {{"-nosuchflag"}, "unbekannte Option: -nosuchflag"},
      {{"--nosuchflag=1"}, "unbekannte Option: -nosuchflag"},
      {{"-Silent"}, "unbekannte Option: -Silent"},
      {{"-silent", "-nosuchflag"}, "unbekannte Option: -nosuchflag"},
      {{"---silent"}, "ungültige Schreibweise der Option: ---silent"},
      {{"-=x"}, "ungültige Schreibweise der Option: -=x"},
      {{"-port"}, "die Option -port braucht einen Wert"},
      {{"-extract"}, "die Option -extract braucht einen Wert"},
      {{"-port=-1"},
       "ungültiger Wert \"-1\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-port", "abc"},
       "ungültiger Wert \"abc\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-port="},
       "ungültiger Wert \"\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-port=+5"},
       "ungültiger Wert \"+5\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-port= 5"},
       "ungültiger Wert \" 5\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-port=18446744073709551616"},
       "ungültiger Wert \"18446744073709551616\" für die Option -port: erwartet wird eine nicht "
       "negative ganze Zahl"},
      {{"-silent=ja"}, "ungültiger Wert \"ja\" für die Option -silent: erwartet wird true oder false"},
      {{"-v="}, "ungültiger Wert \"\" für die Option -v: erwartet wird true oder false"},
      {{"-extract="}, "ungültiger Wert \"\" für die Option -extract: erwartet wird ein Verzeichnis"},
      {{"--extract", ""}, "ungültiger Wert \"\" für die Option -extract: erwartet wird ein Verzeichnis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto result = parseArgs(c.args);
    // ASSERT leaves the test here if the parse succeeded; std::get below would otherwise throw
    // std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
    const auto& failure = std::get<ParseFailure>(result);
    EXPECT_FALSE(failure.help);
    EXPECT_EQ(failure.message, c.message);
  }
}

// A value that goes into the suite's configuration and that a later run would refuse is
// refused when the command line is read, before anything is written.
TEST(ParserTest, ValuesForTheConfigurationAreCheckedWhenRead) {
  // "31.12.2026" has the wrong form, while "2026-13-01T00:00:00" has the right form but a month
  // 13. In the second -env row the first pair passes and the error names the second one, so the
  // check goes on past the first setting. In the rows with \xfc the C++ escape ends before the
  // "l", which is no hex digit, and the expected text holds a literal backslash.
  const FailureCase cases[] = {
      {{"-telemetryEndDate=31.12.2026"}, "ungültiger Wert \"31.12.2026\" für die Option -telemetryEndDate: "},
      {{"-telemetryEndDate", "2026-13-01T00:00:00"}, "ungültiger Wert \"2026-13-01T00:00:00\" für die Option -telemetryEndDate: "},
      {{"-env=ZRK_SkipUpdate=vielleicht"},
       "ungültiger Wert für die Option -env: ungüliger Wert für DevSetting 'ZRK_SkipUpdate': erwarte 'true' oder 'false'"},
      {{"-env", "ZRK_A=1;ZRK_Maintenance=ja"},
       "ungültiger Wert für die Option -env: ungüliger Wert für DevSetting 'ZRK_Maintenance'"},
      {{"-env=ZRK_LocalUpdateDir=/nonexistent/zrk-update"},
       "ungültiger Wert für die Option -env: ungüliger Wert für DevSetting 'ZRK_LocalUpdateDir'"},
      {{"-env=ZRK_DateTimeNow=gestern"}, "ungültiger Wert für die Option -env: ungüliger Wert für DevSetting 'ZRK_DateTimeNow'"},
      // Text that is not UTF-8 cannot be shown, logged or written; it is shown escaped.
      {{"-installPath=/opt/M\xfcller"}, "das Argument \"-installPath=/opt/M\\xfcller\" ist kein gültiger UTF-8-Text"},
      {{"-installPath", "/opt/M\xfcller"}, "das Argument \"/opt/M\\xfcller\" ist kein gültiger UTF-8-Text"},
      {{"-configFile=\xff.json"}, "das Argument \"-configFile=\\xff.json\" ist kein gültiger UTF-8-Text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto result = parseArgs(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
    // A prefix comparison, because what follows the colon is worded by the date and settings
    // checks and not by the parser. The full message is streamed so that a mismatch can be read.
    EXPECT_TRUE(std::get<ParseFailure>(result).message.starts_with(c.message)) << std::get<ParseFailure>(result).message;
  }
  // The counterexamples: a known setting with a fitting value passes, and an unknown name passes
  // with a value that ZRK_SkipUpdate would be refused for.
  EXPECT_EQ(parsedOk({"-env=ZRK_SkipUpdate=TRUE;ZRK_Unbekannt=vielleicht"}).env, "ZRK_SkipUpdate=TRUE;ZRK_Unbekannt=vielleicht");
  // Non-ASCII text is accepted as long as it is valid UTF-8, and blanks, "&" and "%" reach the
  // field unchanged.
  EXPECT_EQ(parsedOk({"-installPath=/opt/Müller & Co 100%"}).installPath, "/opt/Müller & Co 100%");
}

TEST(ParserTest, HelpRequestsInBothDashForms) {
  for (std::string arg : {"-h", "--h", "-help", "--help"}) {
    SCOPED_TRACE(arg);
    // The help request stands between a valid option and an unknown one. It still wins, because
    // parsing ends at the first finding and -nosuchflag is not reached.
    auto result = parseArgs({"-silent", arg, "-nosuchflag"});
    ASSERT_TRUE(std::holds_alternative<ParseFailure>(result));
    EXPECT_TRUE(std::get<ParseFailure>(result).help);
  }
}

TEST(ParserTest, UsageIsTheDocumentedText) {
  // Spelled out in full instead of being built from installerOptions(), so that a change to an
  // option's order, kind or help text fails here until this text is changed too.
  EXPECT_EQ(usageText("zrk-installer"),
            "Verwendung: zrk-installer [Optionen]\n"
            "Optionen beginnen mit einem oder zwei Bindestrichen. Ein Wert folgt nach \"=\" oder als nächstes "
            "Argument; ein Schalter allein bedeutet true und nimmt einen Wert nur nach \"=\" an (-silent=false).\n"
            "  -extract Text\n"
            "        Die Daten in dieses Verzeichnis extrahieren. Dieses Flag kann nicht mit anderen Flags "
            "kombiniert werden.\n"
            "  -portable\n"
            "        Ob das ZRK nur gestartet (nicht installiert) werden soll. Dieses Flag kann nicht mit "
            "anderen Flags kombiniert werden.\n"
            "  -silent\n"
            "        Startet den Installer im nicht interaktiven Modus\n"
            "  -configFile Text\n"
            "        Die Konfigurationsdatei für den Installationsvorgang (zrk_config.json)\n"
            "  -installPath Text\n"
            "        Der Installationspfad\n"
            "  -port Zahl\n"
            "        Der Port fürs Frontend\n"
            "  -test\n"
            "        Ob der Testmodus aktiviert ist (kein PROD-Weg)\n"
            "  -keepOldLogs\n"
            "        Do not move old log files\n"
            "  -uninstall\n"
            "        Ob der Rechner von allen Bestandteilen einer ZRK-Installation befreit werden soll.\n"
            "  -env Text\n"
            "        Optionale Umgebungsvariablen im Format \"variable=wert;variable2=wert2\", welche in die "
            "Konfiguration übernommen werden. Werte dürfen Gleichzeichen enthalten.\n"
            "  -v\n"
            "        Zeigt Versionsinformationen an\n"
            "  -telemetryEndDate Text\n"
            "        Enddatum für die Telemetrie\n"
            "  -additionalIPs Text\n"
            "        Optionale zusätzliche IPs für das ZRK-Zertifikat, kommasepariert. Wird nur verwendet mit "
            "dem Parameter 'cert'. Beispiel: 192.168.0.1,2001:db8:0:8d3:0:8a2e:1370:7334\n"
            "  -additionalHostnames Text\n"
            "        Optionale zusätzliche Hostnamen für das ZRK-Zertifikat, kommasepariert. Wird nur verwendet "
            "mit dem Parameter 'cert'. Beispiel: zrk.local,praxisserver\n"
            "  -cert\n"
            "        Gibt an, ob ein ZRK-Zertifikat bestellt und installiert werden soll (nur in der "
            "Übergangsphase optional). Dieses ermöglicht eine ordentliche HTTPS-Verbindung zum ZRK.\n"
            "  -h, -help\n"
            "        Zeigt diese Hilfe an\n");
}

TEST(ParserTest, ExitCodesAndUsageOnTheErrorStream) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  };
  // Covers both outcomes that end the process: errors give exit code 2 with the message as first
  // line, help gives 0 and starts with the usage itself.
  const Case cases[] = {
      {{"-nosuchflag"}, 2, "unbekannte Option: -nosuchflag"},
      {{"-port=x"}, 2,
       "ungültiger Wert \"x\" für die Option -port: erwartet wird eine nicht negative ganze Zahl"},
      {{"-h"}, 0, "Verwendung: zrk-installer [Optionen]"},
      {{"--help"}, 0, "Verwendung: zrk-installer [Optionen]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::ostringstream err;
    // The variant holds an int when there is nothing to run with; parseOrExitCode writes its
    // output before it returns.
    auto result = parseOrExitCode(c.args, "zrk-installer", err);
    ASSERT_TRUE(std::holds_alternative<int>(result));
    EXPECT_EQ(std::get<int>(result), c.exitCode);
    auto text = err.str();
    // Cuts at the first line break, so the message is compared without the usage text that follows
    // it.
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    // Holds for the help rows as well, where the usage is the entire output.
    EXPECT_NE(text.find(usageText("zrk-installer")), std::string::npos);
  }
  std::ostringstream err;
  // The vector type is written out because a braced list does not convert to std::span. The
  // temporary lives until the end of this statement, which is enough because the CommandLine holds
  // its own copies.
  auto ok = parseOrExitCode(std::vector<std::string>{"-port=70000"}, "zrk-installer", err);
  ASSERT_TRUE(std::holds_alternative<CommandLine>(ok));
  EXPECT_EQ(std::get<CommandLine>(ok).port, 70000u);
  // A successful parse leaves the stream untouched.
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace zrk::cli
