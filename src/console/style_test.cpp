/*
 * Compares the output of the console styling functions byte for byte, escape sequences included.
 * The functions keep no state, so the tests need no setup and no order. The sweep over console
 * widths measures its lines with displayWidth instead, whose own counting is checked against fixed
 * strings.
 */
#include "console/style.h"

#include <gtest/gtest.h>

namespace zrk::console {
namespace {

const std::string kEsc = "\x1b";

TEST(Style, SgrResumesTheOuterColourAfterANestedReset) {
  EXPECT_EQ(sgr({30, 41}, "x"), kEsc + "[30;41mx" + kEsc + "[0m");
  EXPECT_EQ(sgr({96}, ""), "");
  // The outer code 96 comes back only when text follows the nested reset. At the very end the
  // nested reset also closes the outer colour, so no second one is added.
  EXPECT_EQ(sgr({96}, "a" + kEsc + "[33mb" + kEsc + "[0mc"), kEsc + "[96ma" + kEsc + "[33mb" + kEsc + "[0m" + kEsc + "[96mc" + kEsc + "[0m");
  EXPECT_EQ(sgr({96}, "a" + kEsc + "[33mb" + kEsc + "[0m"), kEsc + "[96ma" + kEsc + "[33mb" + kEsc + "[0m");
}

TEST(Style, DisplayWidthCountsCodePointsNotEscapes) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"abc", 3}, {"Prüfung", 7}, {"█▀▄", 3}, {kEsc + "[1;97;104mZRK" + kEsc + "[0m", 3}, {"", 0}};
  for (const auto& [text, width] : cases) EXPECT_EQ(displayWidth(text), width) << text;
}

TEST(Style, BannerIsCentredInTheConsoleWidth) {
  const std::string banner = headerBanner("ZRK", 30);
  const std::string blank = kEsc + "[1;97;104m" + std::string(30, ' ') + kEsc + "[0m\n";
  // 30 - 3 leaves 27 spare columns: 13 go left and the odd one goes right.
  EXPECT_EQ(banner, blank + kEsc + "[1;97;104m" + std::string(13, ' ') + "ZRK" + std::string(14, ' ') + kEsc + "[0m\n" + blank);
  EXPECT_EQ(centredBlock(banner, 30), banner);
}

TEST(Style, CentredBlockKeepsItsLinesAligned) {
  // The widest line has 4 columns, so both lines move by (10 - 4) / 2 = 3.
  EXPECT_EQ(centredBlock("ab\nabcd", 10), "   ab\n   abcd\n");
  EXPECT_EQ(centredBlock("zu lang für die Breite", 5), "zu lang für die Breite\n");
  EXPECT_EQ(centredBlock("", 10), "\n");
}

TEST(Style, ProgressLineFitsAtMostEightyColumns) {
  const std::vector<std::size_t> widths = {20, 39, 40, 79, 80, 81, 200};
  for (std::size_t width : widths) {
    SCOPED_TRACE(width);
    const std::string line = progressLine("Schritt 3: Dateien entpacken", 3, 7, width);
    EXPECT_EQ(displayWidth(line), std::min<std::size_t>(width, 80));
  }
  // A narrow console shortens the title and shows no bar rather than wrapping the line.
  EXPECT_EQ(progressLine("Schritt 3: Dateien entpacken", 3, 7, 20), kEsc + "[96mSchritt" + kEsc + "[0m [3/7] " + kEsc + "[36m " + kEsc + "[0m  42%");
  // Of 80 columns the counter takes 6 and the percentage 5, which leaves 69 for the bar; half of
  // that rounds down to 34 blocks.
  EXPECT_EQ(progressLine("", 1, 2, 200), "[1/2] " + kEsc + "[36m" + [] {
              std::string s;
              for (int i = 0; i < 34; ++i) s += "█";
              return s + std::string(35, ' ');
            }() + kEsc + "[0m  50%");
  // A total of zero must give 0% and not divide by it.
  EXPECT_EQ(progressLine("", 0, 0, 11), "[0/0]    0%");
}

TEST(Style, SpinnerFramesCycle) {
  const std::vector<std::string> frames = {"▀ ", " ▀", " ▄", "▄ ", "▀ "};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(spinnerLine(i, "t"), kEsc + "[96m" + frames[i] + kEsc + "[0m " + kEsc + "[97mt" + kEsc + "[0m");
  }
}

}  // namespace
}  // namespace zrk::console
