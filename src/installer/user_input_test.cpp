/*
 * Checks the answer parsers with tables of typed texts and expected results, and the console
 * readers with scripted lines in place of a keyboard. The parser tests need no Installation; the
 * reader tests build a Console and read its lines in order until none are left. The address tests
 * are also compared with Python's inet_pton, so that their expected results do not rest on a table
 * written here. That comparison is skipped where the host lacks what it needs.
 */
#include "installer/user_input.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "installer/installation.h"
#include "installer/test_console.h"
#include "support/command.h"

namespace zrk::installer {
namespace {

using testing::RecordingMessageHandler;
using testing::ScriptedInput;

// Members are initialised in the order of declaration, so `mh` and `input` must stay above `inst`,
// which is built from them. Keeping `input` here lets a test set the lines after construction.
struct Console {
  std::shared_ptr<RecordingMessageHandler> mh = std::make_shared<RecordingMessageHandler>();
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  Installation inst{false, mh, "2026-4-0108", input, DefaultValues{}};
};

TEST(ReadFromUserTest, TrimsTheLineAndTakesTheEmptyTextWhenInputEnds) {
  Console c;
  c.input->lines = {"  C:\\Programme\\ZRK \t\r", "n"};
  EXPECT_EQ(ReadFromUser(c.inst), "C:\\Programme\\ZRK");
  EXPECT_EQ(ReadFromUser(c.inst), "n");
  // Both lines are used up, so this read fails inside; ReadFromUser hides that as the empty text,
  // and the readAnswer call below shows the error itself.
  EXPECT_EQ(ReadFromUser(c.inst), "");
  auto ended = readAnswer(c.inst);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(base::is(ended.error(), base::Kind::Io));
  c.inst.Context.cancel();
  // With no lines left either way, the kind changes from Io to Cancelled, so a cancelled context
  // is reported ahead of the end of the input.
  EXPECT_TRUE(base::is(readAnswer(c.inst).error(), base::Kind::Cancelled));
}

TEST(ParseBoolAnswerTest, OnlyTheExactLettersCount) {
  struct Case {
    std::string answer;
    bool defaultValue;
    std::optional<bool> expected;  // nothing: "ungültige Eingabe"
  };
  // "j" is paired with the default false and "n" with true, so a parser that merely returned the
  // default would fail. The empty answer is tried with both defaults.
  const Case cases[] = {{"", true, true},    {"", false, false}, {"j", false, true}, {"n", true, false},
                        {"J", true, {}},     {"N", false, {}},   {"ja", true, {}},   {"nein", false, {}},
                        {"y", true, {}},     {"jn", true, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto parsed = parseBoolAnswer(c.answer, c.defaultValue);
    if (c.expected) {
      // ASSERT leaves the test at once, which keeps the dereference below from touching a result
      // that holds an error.
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), "ungültige Eingabe");
    }
  }
}

TEST(ParseFrontendPortAnswerTest, NumbersRangesAndText) {
  const std::string kRange = "die Portangabe liegt nicht im gültigen Bereich, legitimer Bereich 1-65535";
  const std::string kInvalid = "ungültige Eingabe";
  struct Case {
    std::string answer;
    int port;           // when the error is empty
    std::string error;
  };
  // "022220" is read as decimal despite its leading zero. The 23-digit number does not fit in 64
  // bits and must still give the range error, while "0x50" stops at the "x" and counts as
  // malformed.
  const Case cases[] = {
      {"", 0, ""},          {"1", 1, ""},           {"22220", 22220, ""},   {"65535", 65535, ""},
      {"022220", 22220, ""}, {"0", 0, kRange},      {"65536", 0, kRange},   {"99999999999999999999999", 0, kRange},
      {"abc", 0, kInvalid}, {"-1", 0, kInvalid},    {"+1", 0, kInvalid},    {"12a", 0, kInvalid},
      {"1.5", 0, kInvalid}, {"22 220", 0, kInvalid}, {"0x50", 0, kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto parsed = parseFrontendPortAnswer(c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().text();
      EXPECT_EQ(*parsed, c.port);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), c.error);
    }
  }
}

TEST(ParseInstallPathAnswerTest, RemovesEnclosingQuotesOnly) {
  // The third case has two kinds of quotes around one path, and both layers go. The fourth has an
  // apostrophe inside the path, which must survive. Quotes with nothing between them give the
  // empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"\"C:\\Program Files\\ZRK\"", "C:\\Program Files\\ZRK"},
      {"'D:\\ZRK'", "D:\\ZRK"},
      {"\"'D:\\ZRK'\"", "D:\\ZRK"},
      {"D:\\Dr. O'Brien\\ZRK", "D:\\Dr. O'Brien\\ZRK"},
      {"\"\"", ""},
      {"", ""},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(parseInstallPathAnswer(answer), expected) << answer;
}

TEST(ParseAdditionalIPsAnswerTest, AcceptsAddressListsAsTypedAndNamesTheFirstBadPart) {
  struct Case {
    std::string answer;
    std::string error;  // empty: accepted as typed
  };
  const Case cases[] = {
      {"192.168.0.1, [2001:db8::8a2e:370:7334]", ""},
      {"10.0.0.1,fe80::1,::1", ""},
      {" 10.0.0.1 ,\t[::ffff:192.168.0.1] ", ""},
      {"1.2.3.4,,5.6.7.8", "die IP-Adresse '' ist ungültig"},
      {"1.2.3.4, 256.0.0.1", "die IP-Adresse ' 256.0.0.1' ist ungültig"},
      {"[1.2.3.4]", "die IP-Adresse '[1.2.3.4]' ist ungültig"},
      {"[[::1]]", "die IP-Adresse '[[::1]]' ist ungültig"},
      {"::1]", "die IP-Adresse '::1]' ist ungültig"},
      {"praxisserver", "die IP-Adresse 'praxisserver' ist ungültig"},
      {"fe80::1%eth0", "die IP-Adresse 'fe80::1%eth0' ist ungültig"},
      // Six groups without "::" are no IPv6 address.
      {"192.168.0.1,2001:db8:0:8d3:0:8a2e", "die IP-Adresse '2001:db8:0:8d3:0:8a2e' ist ungültig"},
      {"1.2.3.4,", "die IP-Adresse '' ist ungültig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto parsed = parseAdditionalIPsAnswer(c.answer);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().text();
      // Compared with the whole answer, blanks and brackets included, since the parser checks the
      // parts but does not rewrite the text.
      EXPECT_EQ(*parsed, c.answer);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().text(), c.error);
    }
  }
  EXPECT_EQ(parseAdditionalIPsAnswer("").value(), "");
}

TEST(ParseAdditionalHostnamesAnswerTest, EveryPartMustHoldAName) {
  EXPECT_EQ(parseAdditionalHostnamesAnswer("").value(), "");
  EXPECT_EQ(parseAdditionalHostnamesAnswer("zrk.local, praxisserver,srv.internal").value(),
            "zrk.local, praxisserver,srv.internal");
  EXPECT_EQ(parseAdditionalHostnamesAnswer("a,,b").error().text(), "der Hostname '' ist ungültig");
  // The blank after the comma is a part of its own: it is empty once trimmed, yet the message
  // shows it as typed.
  EXPECT_EQ(parseAdditionalHostnamesAnswer("a, ").error().text(), "der Hostname ' ' ist ungültig");
}

// The address tests agree with the system's own parser (inet_pton, reached through Python).
TEST(IPAddressTest, AgreesWithInetPton) {
  if (std::filesystem::path::preferred_separator != '/') GTEST_SKIP() << "uses the host's Python";
  // A missing interpreter skips the test here, so that the exit code check further down fails only
  // for trouble with the script itself.
  if (zrk::testing::runCommand("python3 -c pass").exitCode != 0) GTEST_SKIP() << "python3 is missing";
  // Many candidates sit on either side of a limit: "1:2:3:4:5:6:7::" has seven groups beside the
  // gap and is accepted, "1:2:3:4::5:6:7:8" has eight and is refused because "::" must stand for
  // at least one.
  const std::vector<std::string> candidates = {
      "0.0.0.0", "255.255.255.255", "1.2.3.4", "01.2.3.4", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1..2.3", "1.2.3.4.",
      " 1.2.3.4", "1.2.3.-4", "::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::",
      "::2:3:4:5:6:7:8", "1::8", "1:::8", "1::2::3", "12345::", "abcd:EF01::", "g::1", "::ffff:1.2.3.4",
      "::ffff:1.2.3", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "1.2.3.4::", "::1.2.3.4:5", ":1::",
      "1:", ":", "", "fe80::1%1", "2001:db8:0:8d3:0:8a2e", "2001:db8:0:8d3:0:8a2e:1370:7334", "::0:0:0:0:0:0:0",
      "0:0:0:0:0:0:0::", "1:2:3:4::5:6:7:8"};
  // Prints one line for each argument, made of two digits: the first for IPv4, the second for
  // IPv6, "1" where inet_pton takes the text and "0" where it raises an exception.
  std::string script = "import socket,sys\nfor a in sys.argv[1:]:\n  r=''\n  for f in (socket.AF_INET,socket.AF_INET6):\n"
                       "    try:\n      socket.inet_pton(f,a); r+='1'\n    except Exception: r+='0'\n  print(r)\n";
  std::string command = "python3 -c " + zrk::testing::shellQuote(script);
  // The list holds an empty text and one with a leading blank. Quoting keeps each a single
  // argument; a lost one would shift all later answers against their candidates.
  for (const auto& c : candidates) command += " " + zrk::testing::shellQuote(c);
  auto peer = zrk::testing::runCommand(command);
  ASSERT_EQ(peer.exitCode, 0) << peer.output;
  std::istringstream answers(peer.output);
  for (const auto& c : candidates) {
    std::string line;
    // Answers are matched to candidates by position alone, so a missing line must end the test
    // before `line` is indexed.
    ASSERT_TRUE(std::getline(answers, line)) << c;
    EXPECT_EQ(isIPv4Address(c), line[0] == '1') << "IPv4 '" << c << "'";
    EXPECT_EQ(isIPv6Address(c), line[1] == '1') << "IPv6 '" << c << "'";
  }
}

TEST(ReadersTest, ReadTrimmedAnswers) {
  Console c;
  // Each reader below takes the next line, so the order of the lines must match the order of the
  // calls.
  c.input->lines = {"  j ", "  22221 ", "  \"C:\\ZRK\" ", " 10.0.0.1 ", " a , b "};
  EXPECT_EQ(ReadBoolFromUser(c.inst, false).value(), true);
  EXPECT_EQ(ReadFrontendPortFromUser(c.inst).value(), 22221);
  EXPECT_EQ(ReadInstallPathFromUser(c.inst), "C:\\ZRK");
  EXPECT_EQ(ReadAdditionalIPsFromUser(c.inst).value(), "10.0.0.1");
  // Only the outer blanks are gone; those around the comma stay, because the host name parser
  // returns the answer unchanged.
  EXPECT_EQ(ReadAdditionalHostnamesFromUser(c.inst).value(), "a , b");
  // Closed input: every question takes its default.
  EXPECT_EQ(ReadBoolFromUser(c.inst, true).value(), true);
  // 0 is outside the ports a user can enter, so it can stand for "no answer given".
  EXPECT_EQ(ReadFrontendPortFromUser(c.inst).value(), 0);
}

}  // namespace
}  // namespace zrk::installer
