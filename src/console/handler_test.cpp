/*
 * Compares the exact bytes that the plain and pretty message handlers write, and what they log. A
 * table of cases runs each action through both variants with string streams in place of the
 * console; separate tests cover the progress bar, the spinner, the colours and the choice of
 * variant. The pretty handlers here use a redraw period of zero, so no thread redraws and the
 * output depends on the calls alone.
 */
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/error.h"
#include "console/console.h"
#include "console/style.h"
#include "platform/console.h"
#include "platform/environment.h"

namespace zrk::console {
namespace {

// A log entry whose records are kept as "level: message".
struct RecordingLog {
  RecordingLog() : logger(logging::Logger::Create(logging::Level::Trace, nullptr, nullptr)) {
    // The hook keeps a pointer to this object, so a RecordingLog must not be copied or moved while
    // its logger is in use.
    logger->addHook([this](const logging::Record& r) {
      lines.push_back(fmt::format("{}: {}", logging::levelName(r.level), r.message));
    });
    // The field shows that an entry with context is accepted; it does not appear in the recorded
    // lines, which hold just level and message.
    entry = logger->entry()->withField("context", "install");
  }
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<logging::Entry> entry;
  std::vector<std::string> lines;
};

using Action = std::function<void(MessageHandler&)>;

// One action with the output and log expected from either variant. An empty string or list is an
// expectation too: nothing may be written there.
struct OutputCase {
  std::string name;
  Action action;
  std::string plainOut, plainErr;
  std::string prettyOut, prettyErr;
  std::vector<std::string> plainLog, prettyLog;
};

// The escape character that opens a terminal sequence: "[...m" sets or resets colours, "[2K"
// erases the current line.
const std::string E = "\x1b";

// The logs differ on purpose in places: the plain variant logs headers and the pretty one does
// not, and the pretty log keeps the colour sequences around a user value. A value equal to its
// default is yellow (33), a changed one blue (94); the text after it needs its own colour again,
// because the value ends with a reset.
std::vector<OutputCase> outputCases() {
  // A label takes 9 columns and a blank follows, so continuation lines are indented by 10. At 20
  // columns the 11 characters of "Version 1.1" leave 9, half of which, rounded down, gives the 4
  // leading blanks.
  return {
      {"Error", [](MessageHandler& h) { h.ErrorMessage("kaputt"); }, "", "kaputt\n", "",
       E + "[30;41m FEHLER  " + E + "[0m " + E + "[91mkaputt" + E + "[0m\n", {"error: kaputt"}, {"error: kaputt"}},
      {"Warning", [](MessageHandler& h) { h.WarningMessage("vorsicht"); }, "vorsicht\n", "",
       E + "[30;43m ACHTUNG " + E + "[0m " + E + "[33mvorsicht" + E + "[0m\n", "", {"warning: vorsicht"},
       {"warning: vorsicht"}},
      {"Success", [](MessageHandler& h) { h.SuccessMessage("gut"); }, "gut\n", "",
       E + "[30;42m ERFOLG  " + E + "[0m " + E + "[32mgut" + E + "[0m\n", "", {"info: gut"}, {"info: gut"}},
      {"Input", [](MessageHandler& h) { h.InputMessage("Ordner?"); }, "Ordner?\n", "",
       E + "[30;107m EINGABE " + E + "[0m " + E + "[39mOrdner?" + E + "[0m\n", "", {"info: Ordner?"},
       {"info: Ordner?"}},
      {"Info", [](MessageHandler& h) { h.InfoMessage("hinweis"); }, "hinweis\n", "",
       E + "[30;46m INFO    " + E + "[0m " + E + "[96mhinweis" + E + "[0m\n", "", {"info: hinweis"},
       {"info: hinweis"}},
      {"InfoEmpty", [](MessageHandler& h) { h.InfoEmptyMessage("weiter"); }, "weiter\n", "",
       E + "[30;46m         " + E + "[0m " + E + "[96mweiter" + E + "[0m\n", "", {"info: weiter"},
       {"info: weiter"}},
      {"ContinuationLinesIndented", [](MessageHandler& h) { h.WarningMessage("eins\nzwei"); }, "eins\nzwei\n", "",
       E + "[30;43m ACHTUNG " + E + "[0m " + E + "[33meins" + E + "[0m\n          " + E + "[33mzwei" + E + "[0m\n",
       "", {"warning: eins\nzwei"}, {"warning: eins\nzwei"}},
      {"FormattedErrorText",
       [](MessageHandler& h) { h.InfoMessagef("Fehler: {} ({})", base::Error("Datei fehlt"), 3); },
       "Fehler: Datei fehlt (3)\n", "", E + "[30;46m INFO    " + E + "[0m " + E + "[96mFehler: Datei fehlt (3)" + E + "[0m\n",
       "", {"info: Fehler: Datei fehlt (3)"}, {"info: Fehler: Datei fehlt (3)"}},
      {"UnstyledLineIsNotLogged", [](MessageHandler& h) { h.UnstyledConsoleLinef("Starte {}...", "Installation"); },
       "Starte Installation...\n", "", "Starte Installation...\n", "", {}, {}},
      {"EmptyUnstyledLine", [](MessageHandler& h) { h.UnstyledConsoleLine(""); }, "\n", "", "\n", "", {}, {}},
      {"UserValueDefault", [](MessageHandler& h) { h.UserValueMessage("Port: {}", "22220", "22220"); },
       "Port: 22220\n", "", E + "[30;46m INFO    " + E + "[0m " + E + "[96mPort: " + E + "[33m22220" + E + "[0m\n", "",
       {"info: Port: 22220"}, {"info: Port: " + E + "[33m22220" + E + "[0m"}},
      {"UserValueChanged", [](MessageHandler& h) { h.UserValueMessage("Ordner {} gewählt", "C:\\ZRK", "D:\\ZRK"); },
       "Ordner D:\\ZRK gewählt\n", "",
       E + "[30;46m INFO    " + E + "[0m " + E + "[96mOrdner " + E + "[94mD:\\ZRK" + E + "[0m" + E + "[96m gewählt" + E +
           "[0m\n",
       "", {"info: Ordner D:\\ZRK gewählt"}, {"info: Ordner " + E + "[94mD:\\ZRK" + E + "[0m gewählt"}},
      {"UserValueEmptyIsDefault", [](MessageHandler& h) { h.UserValueMessage("Wert: {}", "", ""); }, "Wert: \n", "",
       E + "[30;46m INFO    " + E + "[0m " + E + "[96mWert: " + E + "[33m" + E + "[0m\n", "", {"info: Wert: "},
       {"info: Wert: " + E + "[33m" + E + "[0m"}},
      {"UnstyledHeaderCentred", [](MessageHandler& h) { h.PrintUnstyledHeaderf("Version {}", "1.1"); },
       "Version 1.1\n", "", "    Version 1.1\n", "", {"info: Version 1.1"}, {}},
      {"PrettyHeaderBanner", [](MessageHandler& h) { h.PrintPrettyHeader("ZRK"); }, "ZRK\n", "",
       // 20 columns are too few for the margins: the banner grows to 10 + 3 + 10.
       E + "[1;97;104m" + std::string(23, ' ') + E + "[0m\n" + E + "[1;97;104m" + std::string(10, ' ') + "ZRK" +
           std::string(10, ' ') + E + "[0m\n" + E + "[1;97;104m" + std::string(23, ' ') + E + "[0m\n",
       "", {"info: ZRK"}, {}},
      {"ProgressWithoutBarDoesNothing",
       [](MessageHandler& h) {
         // Callers may use these without having started a bar or spinner; nothing may be printed
         // or logged then.
         h.ProgressbarPrinterIncrement();
         h.ProgressbarPrinterUpdateTitle("x");
         h.StopProgressbarPrinter();
         h.StopSpinner();
       },
       "", "", "", "", {}, {}},
  };
}

class HandlerOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(HandlerOutputTest, PlainVariant) {
  const auto& c = GetParam();
  RecordingLog log;
  std::ostringstream out, err;
  // The silent flag forces the plain variant, whatever the test's own output is attached to.
  auto h = New(true, out, err, log.entry);
  c.action(*h);
  EXPECT_EQ(out.str(), c.plainOut);
  EXPECT_EQ(err.str(), c.plainErr);
  EXPECT_EQ(log.lines, c.plainLog);
}

TEST_P(HandlerOutputTest, PrettyVariant) {
  const auto& c = GetParam();
  RecordingLog log;
  std::ostringstream out, err;
  // Built directly, because New would choose the plain variant when the test's output is no
  // terminal. The fixed width of 20 makes centring and banner predictable.
  auto h = NewPretty(out, err, log.entry, PrettyOptions{20, std::chrono::milliseconds(0)});
  c.action(*h);
  EXPECT_EQ(out.str(), c.prettyOut);
  EXPECT_EQ(err.str(), c.prettyErr);
  EXPECT_EQ(log.lines, c.prettyLog);
}

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, HandlerOutputTest, ::testing::ValuesIn(outputCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Handler, LogsBeforePrinting) {
  std::ostringstream out, err;
  std::vector<std::string> order;
  auto logger = logging::Logger::Create(logging::Level::Trace, nullptr, nullptr);
  // Notes how much had been printed when the record arrived; "out 0" proves that the log came
  // first.
  logger->addHook([&](const logging::Record& r) { order.push_back(fmt::format("log {} (out {})", r.message, out.str().size())); });
  for (bool silent : {true, false}) {
    // Both variants share the stream and the list, so each starts from empty ones.
    out.str("");
    order.clear();
    // The empty braces give a redraw period of zero and not the default of 200 ms, so no redraw
    // thread runs.
    auto h = silent ? NewPlain(out, err, logger->entry()) : NewPretty(out, err, logger->entry(), PrettyOptions{20, {}});
    h->InfoMessage("a");
    EXPECT_EQ(order, std::vector<std::string>{"log a (out 0)"});
    EXPECT_FALSE(out.str().empty());
  }
}

TEST(Handler, Colours) {
  std::ostringstream out, err;
  // A null entry is allowed and simply means that nothing is logged.
  auto pretty = NewPretty(out, err, nullptr, PrettyOptions{80, {}});
  auto plain = NewPlain(out, err, nullptr);
  EXPECT_EQ(pretty->ColorCyan("c"), E + "[36mc" + E + "[0m");
  EXPECT_EQ(pretty->ColorMagenta("m"), E + "[35mm" + E + "[0m");
  EXPECT_EQ(pretty->ColorYellow("y"), E + "[33my" + E + "[0m");
  EXPECT_EQ(plain->ColorCyan("c"), "c");
  EXPECT_EQ(plain->ColorMagenta("m"), "m");
  EXPECT_EQ(plain->ColorYellow("y"), "y");
  // The colour methods return text and must not print it themselves.
  EXPECT_EQ(out.str(), "");
}

// Needed for the block character of the bar, which takes several bytes in UTF-8 and so cannot be
// repeated by the std::string constructor for a single char.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Handler, ProgressBarLifecycle) {
  std::ostringstream out, err;
  auto h = NewPretty(out, err, nullptr, PrettyOptions{40, {}});
  h->StartProgressbarPrinter(4, "");
  // 40 columns: "[0/4] " and "   0%" leave 29 for the bar.
  std::string expected = "[0/4] " + E + "[36m" + std::string(29, ' ') + E + "[0m   0%";
  EXPECT_EQ(out.str(), expected);

  h->ProgressbarPrinterUpdateTitle("Schritt 1: A");
  // The title takes 13 columns: 16 remain for the bar.
  expected += "\r" + E + "[2K" + E + "[96mSchritt 1: A" + E + "[0m [0/4] " + E + "[36m" + std::string(16, ' ') + E + "[0m   0%";
  h->ProgressbarPrinterIncrement();
  // One of 4 steps fills a quarter of the 16 bar columns: 4 blocks, 12 blanks and 25%.
  const std::string quarter = E + "[96mSchritt 1: A" + E + "[0m [1/4] " + E + "[36m" + repeat("█", 4) +
                              std::string(12, ' ') + E + "[0m  25%";
  // Each redraw returns to the start of the line and erases it first, so no remains of a longer
  // line stay visible.
  expected += "\r" + E + "[2K" + quarter;
  EXPECT_EQ(out.str(), expected);

  // A message goes above the bar, which is drawn again below it.
  h->SuccessMessage("ok");
  expected += "\r" + E + "[2K" + E + "[30;42m ERFOLG  " + E + "[0m " + E + "[32mok" + E + "[0m\n" + quarter;
  EXPECT_EQ(out.str(), expected);

  for (int i = 0; i < 5; ++i) h->ProgressbarPrinterIncrement();  // stays at the total
  // With the earlier step this makes six increments for a total of 4; the count, the blocks and
  // the percentage stop at the full bar.
  const std::string full = E + "[96mSchritt 1: A" + E + "[0m [4/4] " + E + "[36m" + repeat("█", 16) + E + "[0m 100%";
  EXPECT_TRUE(out.str().ends_with("\r" + E + "[2K" + full)) << out.str();

  h->StopProgressbarPrinter();
  // Stopping erases the bar and adds no line break, so the next output starts on the same, now
  // empty, line.
  EXPECT_TRUE(out.str().ends_with(full + "\r" + E + "[2K"));
  const auto before = out.str();
  // A second stop and a late increment must leave the output as it is.
  h->StopProgressbarPrinter();
  h->ProgressbarPrinterIncrement();
  EXPECT_EQ(out.str(), before);
}

TEST(Handler, ErrorWhileBarIsShownClearsTheLineFirst) {
  std::ostringstream out, err;
  auto h = NewPretty(out, err, nullptr, PrettyOptions{20, {}});
  h->StartProgressbarPrinter(1, "");
  const std::string bar = out.str();
  h->ErrorMessage("x");
  // The bar and the error go to different streams. The bar's line is erased and drawn again on
  // `out`, with nothing between, because the message itself is on `err`.
  EXPECT_EQ(out.str(), bar + "\r" + E + "[2K" + bar);
  EXPECT_EQ(err.str(), E + "[30;41m FEHLER  " + E + "[0m " + E + "[91mx" + E + "[0m\n");
}

TEST(Handler, SpinnerStartsWithFirstFrameAndIsRemoved) {
  std::ostringstream out, err;
  auto h = NewPretty(out, err, nullptr, PrettyOptions{80, {}});
  h->StartSpinner("Prüfe Endpunkte");
  // With no redraw thread only the first frame appears, which makes the text predictable.
  const std::string first = E + "[96m▀ " + E + "[0m " + E + "[97mPrüfe Endpunkte" + E + "[0m";
  EXPECT_EQ(out.str(), first);
  h->StopSpinner();
  // Stopping erases the line, so the spinner leaves no trace.
  EXPECT_EQ(out.str(), first + "\r" + E + "[2K");
}

// Colours and redraws only for a terminal, and not even there with NO_COLOR: the test's own
// standard output is a pipe or a file under ctest.
TEST(Handler, NewStylesOnlyATerminalWithoutNoColor) {
  std::ostringstream out, err;
  New(true, out, err, nullptr)->InfoMessage("i");
  EXPECT_EQ(out.str(), "i\n");

  // The expectation is taken from the real stream, so the test works in a terminal as well as
  // under redirection.
  const bool terminal = platform::isTerminal(platform::StdStream::Out);
  EXPECT_EQ(TerminalStyling().out, terminal);
  EXPECT_EQ(TerminalStyling().err, platform::isTerminal(platform::StdStream::Err));
  if (!terminal) {
    out.str("");
    // Not silent, yet plain because there is no terminal: the bar prints nothing and the message
    // has no label.
    auto handler = New(false, out, err, nullptr);
    handler->StartProgressbarPrinter(3, "");
    handler->InfoMessage("i");
    EXPECT_EQ(out.str(), "i\n");
  }
  // The variable is read on every call to TerminalStyling, so the change takes effect at once.
  ASSERT_TRUE(platform::setEnv("NO_COLOR", "1"));
  EXPECT_FALSE(TerminalStyling().out);
  EXPECT_FALSE(TerminalStyling().err);
  ASSERT_TRUE(platform::setEnv("NO_COLOR", ""));  // empty: no opinion
  EXPECT_EQ(TerminalStyling().out, terminal);
  // The environment belongs to the whole process, so the variable is removed for the tests that
  // follow.
  ASSERT_TRUE(platform::unsetEnv("NO_COLOR"));
}

// Standard error redirected while standard output is a terminal: the errors are plain lines,
// the rest stays styled.
TEST(Handler, PlainErrorLinesBesideAStyledOutput) {
  std::ostringstream out, err;
  // The last option is styledErr: false drops label and colours from error messages only.
  auto handler = NewPretty(out, err, nullptr, PrettyOptions{80, std::chrono::milliseconds(0), false});
  handler->StartProgressbarPrinter(2, "");
  handler->ErrorMessage("kaputt");
  EXPECT_EQ(err.str(), "kaputt\n");
  // The line must still be erased on `out`, since the bar is shown there even though the error
  // goes elsewhere.
  EXPECT_NE(out.str().find(E + "[2K"), std::string::npos);  // the bar on the terminal
}

}  // namespace
}  // namespace zrk::console
