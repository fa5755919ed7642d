#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zrk::console {

// The console styling of the pretty handler: ANSI SGR sequences and the layout of prefixed
// lines, the header banner, centred blocks, the spinner and the progress bar. Everything here
// is a pure function of its arguments, so the exact bytes can be tested.

inline constexpr std::string_view kReset = "\x1b[0m";
// Returns the cursor to the start of the line and erases the line.
inline constexpr std::string_view kEraseLine = "\r\x1b[2K";

// "\x1b[<c1>;<c2>...m" + text + "\x1b[0m"; an empty text stays empty. Resets inside `text`
// (nested colours) are followed by the outer codes again, so the outer colour resumes.
std::string sgr(std::initializer_list<int> codes, std::string_view text);

// Columns a text takes: its count of UTF-8 code points, escape sequences not counted.
std::size_t displayWidth(std::string_view text);

// A prefix printer: a block with the seven-character prefix and a coloured message.
struct PrefixStyle {
  std::string_view prefix;  // seven characters
  int prefixForeground;
  int prefixBackground;
  int messageColour;
};

inline constexpr PrefixStyle kErrorStyle{"FEHLER ", 30, 41, 91};
inline constexpr PrefixStyle kWarningStyle{"ACHTUNG", 30, 43, 33};
inline constexpr PrefixStyle kSuccessStyle{"ERFOLG ", 30, 42, 32};
inline constexpr PrefixStyle kInputStyle{"EINGABE", 30, 107, 39};
inline constexpr PrefixStyle kInfoStyle{"INFO   ", 30, 46, 96};
inline constexpr PrefixStyle kBlankStyle{"       ", 30, 46, 96};

// One message with its prefix block, ended by "\n":
//   "\x1b[30;46m INFO    \x1b[0m \x1b[96mtext\x1b[0m\n"
// Continuation lines (after a "\n" in the text) are indented by the block's width plus one.
std::string prefixedLine(const PrefixStyle& style, std::string_view text);

// Every line of `text` shifted right by the same amount so that the block's widest line sits
// in the middle of `width` columns; lines end with "\n".
std::string centredBlock(std::string_view text, std::size_t width);

// The header banner: three lines of `width` columns (at least the text plus ten columns each
// side) in bright white bold on light blue, the text centred in the middle one.
std::string headerBanner(std::string_view text, std::size_t width);

// The spinner's frames, one every 200 ms.
inline constexpr std::string_view kSpinnerFrames[] = {"▀ ", " ▀", " ▄", "▄ "};
// The spinner line (no line end): the frame in light cyan, a blank, the text in bright white.
std::string spinnerLine(std::size_t frame, std::string_view text);

// The progress bar line (no line end) in at most min(width, 80) columns:
//   "<title in 96> [current/total] <bar in 36>  42%"
// The bar is made of "█" for the done part and blanks for the rest.
std::string progressLine(std::string_view title, std::size_t current, std::size_t total, std::size_t width);

}  // namespace zrk::console
