/*
 * Pins down which folder forms CheckInstallPathForm accepts and which German reason each refusal
 * carries, then checks PrintableText and IsValidUtf8 on raw byte sequences. The path tests turn
 * the check's result into one string through a shared helper, so accepted and refused forms are
 * compared in the same way. Base folder and separator depend on the platform, which lets the
 * shared cases run unchanged on Windows and elsewhere.
 */
#include "config/install_path_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zrk::config {
namespace {

#ifdef _WIN32
const std::string kBase = "C:\\Praxis";
const char kSep = '\\';
#else
const std::string kBase = "/opt/Praxis";
const char kSep = '/';
#endif

// Joins with one separator and does not tidy `rest`, so that cases can build malformed paths on
// purpose: below("") ends in a separator, and adding another one plus "ZRK" gives the doubled
// separator.
std::string below(std::string_view rest) { return kBase + kSep + std::string(rest); }

// Gives "ok" for an accepted path, else the error's text. The error kind is checked here, so the
// refusal table needs to list only path and reason.
std::string refusal(std::string_view path) {
  auto checked = CheckInstallPathForm(path);
  if (checked) return "ok";
  EXPECT_TRUE(base::is(checked.error(), base::Kind::InvalidInput));
  return checked.error().text();
}

TEST(InstallPathRule, AcceptsWhatWindowsAndThePurgeHandle) {
  for (const std::string& path : {kBase, below("Praxis Müller & Co (Zweigstelle) 100%"), below("a!b^c;d,e=f'g`h~i"),
                                  below("QUENZ-Veltrana") + kSep + "ZRK", below("日本語"), below(".hidden")}) {
    EXPECT_EQ(refusal(path), "ok") << path;
  }
#ifdef _WIN32
  EXPECT_EQ(refusal("\\\\server\\share\\ZRK"), "ok");
  // Forward slashes must pass as separators on Windows too.
  EXPECT_EQ(refusal("D:/ZRK/Suite"), "ok");
#endif
}

TEST(InstallPathRule, RefusesEveryFormThatBreaksInstallationOrRemoval) {
  struct Case {
    std::string path;
    std::string why;
  };
  // The case with a zero byte passes the length 3, because a plain literal would end at the zero.
  // "\x85" and "b" are separate literals because b is a hex digit and would otherwise be read as
  // part of the escape.
  const std::vector<Case> cases = {
      {"", "ist leer"},
      {"ZRK", "ist nicht absolut"},
      {"." + std::string(1, kSep) + "ZRK", "ist nicht absolut"},
      {below("ZRK") + kSep + ".", "enthält den Abschnitt '.'"},
      {below(".") + kSep + "ZRK", "enthält den Abschnitt '.'"},
      {below("..") + kSep + "ZRK", "enthält den Abschnitt '..'"},
      {below("ZRK") + kSep, "endet mit einem Trennzeichen"},
      {below("") + kSep + "ZRK", "enthält ein doppeltes Trennzeichen"},
      {below("a\nb"), "enthält ein Steuerzeichen"},
      {below("a\tb"), "enthält ein Steuerzeichen"},
      {below("a\x1b[31mb"), "enthält ein Steuerzeichen"},
      {below(std::string("a\0b", 3)), "enthält ein Steuerzeichen"},
      {below("a\xc2\x85" "b"), "enthält ein Steuerzeichen"},
      {below("M\xfcller"), "ist kein gültiger UTF-8-Text"},
      {below("\xed\xa0\x80"), "ist kein gültiger UTF-8-Text"},
      {below("a|b"), "enthält das unter Windows unzulässige Zeichen '|'"},
      {below("a<b"), "enthält das unter Windows unzulässige Zeichen '<'"},
      {below("a>b"), "enthält das unter Windows unzulässige Zeichen '>'"},
      {below("a\"b"), "enthält das unter Windows unzulässige Zeichen '\"'"},
      {below("a?b"), "enthält das unter Windows unzulässige Zeichen '?'"},
      {below("a*b"), "enthält das unter Windows unzulässige Zeichen '*'"},
      {below("a:b"), "enthält das unter Windows unzulässige Zeichen ':'"},
      {below("ZRK."), "endet mit einem Punkt oder Leerzeichen"},
      {below("ZRK "), "endet mit einem Punkt oder Leerzeichen"},
      {below("NUL"), "ist unter Windows ein Gerätename"},
      {below("com1.txt"), "ist unter Windows ein Gerätename"},
#ifdef _WIN32
      {"C:\\", "nennt keinen Ordner unterhalb des Laufwerks"},
      {"C:ZRK", "ist nicht absolut"},
      {"\\ZRK", "ist nicht absolut"},
      {"\\\\?\\C:\\ZRK", "ist nicht absolut"},
#else
      {"/", "nennt keinen Ordner unterhalb des Laufwerks"},
      {below("a\\b"), "enthält das unter Windows unzulässige Zeichen '\\'"},
#endif
  };
  for (const auto& c : cases) {
    const std::string text = refusal(c.path);
    // Searches for the reason as a part of the text, because the message also names the path.
    EXPECT_NE(text.find(c.why), std::string::npos) << PrintableText(c.path) << ": " << text;
    // The message can always be shown and sent: the path appears in printable form.
    EXPECT_TRUE(IsValidUtf8(text)) << PrintableText(text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

TEST(PrintableText, ShowsBrokenAndControlBytesAsEscapes) {
  EXPECT_EQ(PrintableText("Müller"), "Müller");
  EXPECT_EQ(PrintableText("M\xfcller"), "M\\xfcller");
  EXPECT_EQ(PrintableText("a\nb\x7f"), "a\\x0ab\\x7f");
  // A sequence that is cut short is escaped byte by byte: two bytes of a three-byte form give two
  // escapes.
  EXPECT_EQ(PrintableText("\xe2\x82"), "\\xe2\\x82");
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));        // overlong "/"
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_TRUE(IsValidUtf8("\xf0\x9f\x98\x80"));
}

}  // namespace
}  // namespace zrk::config
