/*
 * Builds the strings for the console: coloured text, prefixed messages, centred blocks, the
 * banner, and the spinner and progress lines. The functions only return text; they write nothing
 * and keep no state. Centring and padding rely on displayWidth, which measures columns rather than
 * bytes, and colours go through sgr, which allows coloured parts inside coloured text.
 */
#include "console/style.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace zrk::console {
namespace {

// The views point into `text`, which must outlive them. There is always at least one line, and a
// final '\n' adds an empty one: "a\n" gives "a" and "".
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string centred(std::string_view text, std::size_t width) {
  const std::size_t used = displayWidth(text);
  if (used >= width) return std::string(text);
  // An odd remainder goes to the right: "abc" in 10 columns gets 3 spaces before and 4 after.
  const std::size_t left = (width - used) / 2;
  return std::string(left, ' ') + std::string(text) + std::string(width - used - left, ' ');
}

// The longest prefix of `text` (plain text, whole code points) that takes at most `width` columns.
std::string cutToWidth(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the first byte of a code point is counted, so the cut falls before the first one that
    // no longer fits and never inside one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && used++ == width) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

constexpr std::size_t kProgressMaxWidth = 80;
constexpr std::size_t kBannerMargin = 10;
constexpr std::string_view kBarCharacter = "█";

}  // namespace

// Wraps `text` in the given codes. A reset inside it would also end the outer colour, so the codes
// are opened again after each reset that has text behind it. Empty text gives an empty string
// without codes.
std::string sgr(std::initializer_list<int> codes, std::string_view text) {
  if (text.empty()) return {};
  std::string open = "\x1b[";
  bool first = true;
  for (int code : codes) {
    if (!first) open += ';';
    open += std::to_string(code);
    first = false;
  }
  open += 'm';
  std::string out = open;
  std::size_t pos = 0;
  while (true) {
    const auto reset = text.find(kReset, pos);
    if (reset == std::string_view::npos) break;
    out.append(text.substr(pos, reset - pos + kReset.size()));
    pos = reset + kReset.size();
    if (pos < text.size()) out += open;
  }
  out.append(text.substr(pos));
  // Text that already ends in a reset needs no second one.
  if (!out.ends_with(kReset)) out += kReset;
  return out;
}

// Counts one column for each code point and none for colour sequences: "\x1b[33mab" has width 2.
std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      // Skip a CSI sequence up to its final byte.
      i += 2;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) < 0x40 || static_cast<unsigned char>(text[i]) > 0x7e)) ++i;
      // `i` is on the final byte here, and the loop's own ++i steps past it.
      continue;
    }
    if ((c & 0xC0) != 0x80) ++width;  // not a UTF-8 continuation byte
  }
  return width;
}

std::string prefixedLine(const PrefixStyle& style, std::string_view text) {
  const std::string block = sgr({style.prefixForeground, style.prefixBackground}, fmt::format(" {} ", style.prefix));
  // Three more than the prefix: the two spaces inside the block and the one after it. A prefix of
  // 4 columns indents the following lines by 7.
  const std::string indent(displayWidth(style.prefix) + 3, ' ');
  std::string out;
  const auto lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 ? block + " " : indent;
    out += sgr({style.messageColour}, lines[i]);
    out += '\n';
  }
  return out;
}

std::string centredBlock(std::string_view text, std::size_t width) {
  if (text.ends_with('\n')) text.remove_suffix(1);  // the block's own line end
  const auto lines = splitLines(text);
  std::size_t widest = 0;
  for (auto line : lines) widest = std::max(widest, displayWidth(line));
  // One indent, taken from the widest line, serves the whole block and keeps its lines aligned to
  // each other: 20 columns in 80 give 30 spaces.
  const std::string indent(widest < width ? (width - widest) / 2 : 0, ' ');
  std::string out;
  for (auto line : lines) {
    if (!line.empty()) out += indent;
    out.append(line);
    out += '\n';
  }
  return out;
}

std::string headerBanner(std::string_view text, std::size_t width) {
  // A long text widens the banner beyond the console to keep its margins: 70 columns of text give
  // 90, even when `width` is 80.
  const std::size_t lineWidth = std::max(width, displayWidth(text) + 2 * kBannerMargin);
  const std::string blank(lineWidth, ' ');
  const std::string middle = centred(text, lineWidth);
  // Each line is coloured separately, so the line ends stay outside the background colour.
  return sgr({1, 97, 104}, blank) + "\n" + sgr({1, 97, 104}, middle) + "\n" + sgr({1, 97, 104}, blank) + "\n";
}

std::string spinnerLine(std::size_t frame, std::string_view text) {
  const auto& shown = kSpinnerFrames[frame % std::size(kSpinnerFrames)];
  return sgr({96}, shown) + " " + sgr({97}, text);
}

std::string progressLine(std::string_view title, std::size_t current, std::size_t total, std::size_t width) {
  const std::size_t lineWidth = std::min(width, kProgressMaxWidth);
  // Keeps the percentage at 100 or below and `filled` within barWidth, so the subtraction for the
  // padding cannot wrap around.
  current = std::min(current, total);
  // A total of zero shows 0% and an unfilled bar instead of dividing by zero.
  const std::size_t percent = total == 0 ? 0 : current * 100 / total;
  const std::string count = fmt::format("[{}/{}] ", current, total);
  const std::string tail = fmt::format(" {:3}%", percent);
  // A narrow console shortens the title rather than wrapping the line.
  const std::size_t room = lineWidth > count.size() + tail.size() + 1 ? lineWidth - count.size() - tail.size() - 1 : 0;
  std::string shownTitle = cutToWidth(title, room);
  while (shownTitle.ends_with(' ')) shownTitle.pop_back();
  const std::size_t titleWidth = shownTitle.empty() ? 0 : displayWidth(shownTitle) + 1;
  const std::size_t fixed = titleWidth + count.size() + tail.size();
  // The bar gets the columns left over. For width 40, no title and 1 of 2, the count takes 6 and
  // the percentage 5, leaving 29, of which 14 are filled.
  const std::size_t barWidth = lineWidth > fixed ? lineWidth - fixed : 0;
  const std::size_t filled = total == 0 ? 0 : barWidth * current / total;
  std::string bar;
  for (std::size_t i = 0; i < filled; ++i) bar += kBarCharacter;
  bar.append(barWidth - filled, ' ');
  std::string out;
  if (!shownTitle.empty()) out += sgr({96}, shownTitle) + " ";
  out += count;
  out += sgr({36}, bar);
  out += tail;
  return out;
}

}  // namespace zrk::console
