/*
 * Matches names against wildcard patterns and expands patterns into existing paths. A pattern is
 * decoded to code points and parsed into tokens, which are then matched against decoded names, so
 * "?" takes one character and not one byte. Expansion works from the last path element backwards:
 * the folder part is expanded first, by recursion if it holds wildcards itself, and each folder
 * found is then listed. All elements are validated before the first folder is read.
 */
#include "global/glob.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "global/utf8_path.h"

namespace zrk::global {
namespace fs = std::filesystem;
namespace {

// Settles two things at once: where backslash separates folders it cannot escape a character, and
// where it escapes it does not separate.
constexpr bool kBackslashSeparates = fs::path::preferred_separator == '\\';

bool isSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands for itself.
std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    int extra = byte >= 0xF0 && byte < 0xF8 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // Bytes from 0xF8 up, stray continuation bytes and a sequence cut off by the end of the text
    // are taken as single characters, so the loop below cannot read past the end.
    if (byte >= 0xF8 || (byte >= 0x80 && byte < 0xC0) || i + extra >= text.size()) {
      extra = 0;
    }
    // The mask keeps the payload bits of the lead byte. For "ä" (C3 A4) extra is 1, so C3 & 1F
    // gives 3, and the next byte makes it (3 << 6) | 24 = E4 in hex.
    char32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    // Falling back to one byte lets decoding resume at the very next byte, so a valid character
    // after a broken lead byte is not swallowed.
    if (!valid) {
      cp = byte;
      extra = 0;
    }
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

struct Token {
  enum class Type { Literal, AnyOne, Star, Class } type;
  char32_t literal = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  // Not asked about Star, which match() handles before it calls this.
  bool matches(char32_t c) const {
    if (type == Type::AnyOne) return true;
    if (type == Type::Literal) return c == literal;
    bool inside = std::any_of(ranges.begin(), ranges.end(),
                              [c](const auto& r) { return r.first <= c && c <= r.second; });
    return inside != negated;
  }
};

base::Error badPattern() { return base::Error("syntax error in pattern", {base::Kind::InvalidInput}); }

base::Result<std::vector<Token>> parse(std::string_view pattern) {
  std::u32string p = decode(pattern);
  std::vector<Token> tokens;
  // Moves `i` onto the escaped character, so the caller's own ++i steps past the pair. A backslash
  // at the end of the pattern has nothing to escape and gives nullopt.
  auto escaped = [&](std::size_t& i) -> std::optional<char32_t> {
    if (!kBackslashSeparates && p[i] == U'\\') {
      if (++i >= p.size()) return std::nullopt;
    }
    return p[i];
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == U'*') {
      tokens.push_back({Token::Type::Star});
    } else if (c == U'?') {
      tokens.push_back({Token::Type::AnyOne});
    } else if (c == U'[') {
      Token cls{Token::Type::Class};
      ++i;
      if (i < p.size() && (p[i] == U'^' || p[i] == U'!')) {
        cls.negated = true;
        ++i;
      }
      bool closed = false;
      while (i < p.size()) {
        if (p[i] == U']' && !cls.ranges.empty()) {
          closed = true;
          break;
        }
        if (p[i] == U']') return base::fail(badPattern());  // an empty class
        auto low = escaped(i);
        if (!low) return base::fail(badPattern());
        char32_t high = *low;
        // A "-" forms a range only when a member follows it. In "[a-]" the "]" comes next, so "a"
        // and "-" are both stored as single characters.
        if (i + 1 < p.size() && p[i + 1] == U'-' && i + 2 < p.size() && p[i + 2] != U']') {
          i += 2;
          auto end = escaped(i);
          // A reversed range such as "[z-a]" is malformed, not empty.
          if (!end || *end < *low) return base::fail(badPattern());
          high = *end;
        }
        cls.ranges.emplace_back(*low, high);
        ++i;
      }
      if (!closed) return base::fail(badPattern());
      tokens.push_back(std::move(cls));
    } else {
      auto literal = escaped(i);
      if (!literal) return base::fail(badPattern());
      tokens.push_back({Token::Type::Literal, *literal});
    }
  }
  return tokens;
}

// Remembers just the latest star. On a mismatch that star takes one more character and matching
// resumes behind it: "*a" on "aaaa" tries the "a" at positions 0, 1 and 2, each time with name
// left over, and succeeds at 3. Earlier stars need no second try, because the tokens between them
// were already matched as early as possible.
bool match(const std::vector<Token>& tokens, const std::u32string& name) {
  std::size_t t = 0, n = 0;
  std::optional<std::size_t> starToken;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (t < tokens.size() && tokens[t].type == Token::Type::Star) {
      starToken = t++;
      starName = n;
    } else if (t < tokens.size() && tokens[t].matches(name[n])) {
      ++t;
      ++n;
    } else if (starToken) {
      t = *starToken + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].type == Token::Type::Star) ++t;
  // Stars left over match nothing, so "*" accepts an empty name; another token left over means the
  // name was too short.
  return t == tokens.size();
}

// On the host a backslash counts too, so that a pattern with nothing but escapes still goes
// through parse() and loses them.
bool hasMeta(std::string_view pattern) {
  return pattern.find_first_of(kBackslashSeparates ? "*?[" : "*?[\\") != std::string_view::npos;
}

// The names in `folder` that match `tokens`, joined to `prefix` (the folder as the caller
// wrote it, empty for the working folder).
void matchesIn(const std::string& folder, const std::string& prefix, const std::vector<Token>& tokens,
               std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(pathOfUtf8(folder.empty() ? "." : folder), ec);
  if (ec) return;
  std::vector<std::string> names;
  // On an error increment() turns the iterator into the end iterator, so the names read so far are
  // kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(utf8Of(it->path().filename()));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (match(tokens, decode(name))) out.push_back(pathOfUtf8(prefix + name));
  }
}

base::Result<std::vector<fs::path>> globChecked(const std::string& pattern) {
  std::vector<fs::path> out;
  if (!hasMeta(pattern)) {
    std::error_code ec;
    // symlink_status does not follow the link, so a link whose target is gone still counts as
    // existing.
    if (fs::exists(fs::symlink_status(pathOfUtf8(pattern), ec))) out.push_back(pathOfUtf8(pattern));
    return out;
  }
  std::size_t cut = pattern.size();
  while (cut > 0 && !isSeparator(pattern[cut - 1])) --cut;
  std::string prefix = pattern.substr(0, cut);  // the folder part with its separator
  auto tokens = parse(std::string_view(pattern).substr(cut));
  if (!tokens) return base::fail(tokens.error());
  // Trailing separators are dropped for the recursion, except for a root such as "/" or "C:\",
  // which would name something else without its own.
  std::string folder = prefix;
  while (folder.size() > 1 && isSeparator(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();
  if (!hasMeta(folder)) {
    matchesIn(folder, prefix, *tokens, out);
    return out;
  }
  auto folders = globChecked(folder);
  if (!folders) return folders;
  std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  for (const fs::path& found : *folders) {
    std::string name = utf8Of(found);
    matchesIn(name, name + (isSeparator(name.back()) ? "" : separator), *tokens, out);
  }
  return out;
}

// Checks every element first, so that a malformed pattern is reported even where no folder
// would be read.
base::Result<void> validate(std::string_view pattern) {
  std::size_t start = 0;
  // Runs one step past the end so that the last element is checked as well.
  for (std::size_t i = 0; i <= pattern.size(); ++i) {
    if (i == pattern.size() || isSeparator(pattern[i])) {
      if (auto parsed = parse(pattern.substr(start, i - start)); !parsed) return base::fail(parsed.error());
      start = i + 1;
    }
  }
  return {};
}

}  // namespace

base::Result<bool> MatchName(std::string_view pattern, std::string_view name) {
  auto tokens = parse(pattern);
  if (!tokens) return base::fail(tokens.error());
  return match(*tokens, decode(name));
}

base::Result<std::vector<fs::path>> Glob(const std::string& pattern) {
  if (auto valid = validate(pattern); !valid) return base::fail(valid.error());
  return globChecked(pattern);
}

}  // namespace zrk::global
