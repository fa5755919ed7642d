/*
 * Turns typed answers to the installer's questions into values: a yes or no, a port, a folder,
 * lists of addresses and host names. A line first passes through readAnswer, which trims it and
 * tests its encoding, and then reaches a parser that knows nothing of the console. The folder
 * reader goes through ReadFromUser and so has no error result; the other typed readers go through
 * parsedAnswer, which returns an encoding error and turns other read errors into the empty text.
 * Reading consumes input, so the calls must come in the order of the questions.
 */
#include "installer/user_input.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "config/install_path_rule.h"
#include "installer/installation.h"

namespace zrk::installer {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
  // Once this search finds a character, the one from the end finds one too, so only empty or
  // all-blank text needs the early return.
  auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// The parts are views into `text`, which must outlive them. There is one part more than there are
// commas: "a,,b" gives "a", "" and "b", so callers see empty entries and can refuse them.
std::vector<std::string_view> splitAtCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    // After a trailing comma `start` equals the text's size, which find and substr both accept;
    // the loop then ends with an empty last part.
    start = comma + 1;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

base::Error invalidAnswer() { return base::Error("ungültige Eingabe", {base::Kind::InvalidInput}); }

// Counts the groups of an IPv6 address half (the text before or after "::"); -1 when one is
// malformed. An IPv4 tail counts as two groups and is allowed only when `mayEndInIPv4`.
int ipv6Groups(std::string_view half, bool mayEndInIPv4) {
  // Must come before the loop, which would refuse an empty group. In "::1" the first half is empty
  // and counts as 0 groups, not as malformed.
  if (half.empty()) return 0;
  int groups = 0;
  for (std::size_t start = 0;;) {
    auto colon = half.find(':', start);
    auto group = half.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (colon == std::string_view::npos && mayEndInIPv4 && group.find('.') != std::string_view::npos) {
      return isIPv4Address(group) ? groups + 2 : -1;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (!isHexDigit(c)) return -1;
    }
    ++groups;
    if (colon == std::string_view::npos) return groups;
    start = colon + 1;
  }
}

}  // namespace

base::Result<std::string> readAnswer(Installation& installation) {
  if (!installation.inputReader) return base::fail(base::Error("EOF", {base::Kind::Io}));
  auto line = installation.inputReader->ReadString(installation.Context);
  if (!line) return base::fail(line.error());
  std::string answer(trimmed(*line));
  // Trimming before this test is harmless, as it removes ASCII characters only and cannot cut a
  // UTF-8 sequence in two.
  if (!config::IsValidUtf8(answer)) {
    return base::fail(base::Error(
        fmt::format("die Eingabe '{}' ist kein gültiger UTF-8-Text", config::PrintableText(answer)),
        {base::Kind::InvalidInput}));
  }
  return answer;
}

std::string ReadFromUser(Installation& installation) {
  auto answer = readAnswer(installation);
  if (answer) return *answer;
  // Text that is not UTF-8 is no valid answer to any question, but must not count as empty.
  if (base::is(answer.error(), base::Kind::InvalidInput)) return answer.error().text();
  return "";
}

namespace {

// The answer handed to `parse`: the empty text at the end of the input, so that the question
// takes its default; text that is not UTF-8 is the error of readAnswer.
template <typename Parse>
auto parsedAnswer(Installation& installation, Parse parse) -> decltype(parse(std::string_view())) {
  auto answer = readAnswer(installation);
  // InvalidInput is the one kind kept as an error; after any other the parser gets the empty text.
  // The text passed to it below lasts only for the call, so a parser must not return a view into
  // it.
  if (!answer && base::is(answer.error(), base::Kind::InvalidInput)) return base::fail(answer.error());
  return parse(answer.value_or(""));
}

}  // namespace

base::Result<bool> parseBoolAnswer(std::string_view answer, bool defaultValue) {
  if (answer.empty()) return defaultValue;
  if (answer == "j") return true;
  if (answer == "n") return false;
  return base::fail(invalidAnswer());
}

base::Result<bool> ReadBoolFromUser(Installation& installation, bool defaultValue) {
  return parsedAnswer(installation, [&](std::string_view a) { return parseBoolAnswer(a, defaultValue); });
}

base::Result<config::PortNumber> parseFrontendPortAnswer(std::string_view answer) {
  if (answer.empty()) return config::PortNumber{0};
  std::uint64_t value = 0;
  // from_chars skips no blanks, takes no plus sign and stops at the first character that is not a
  // digit. "12a" therefore leaves `end` at the "a", short of the text's end, and is refused.
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
  // Digits too many for 64 bits are still a number, so they go on to the range error below and not
  // to the error for malformed text.
  if (ec == std::errc::result_out_of_range && end == answer.data() + answer.size()) value = UINT64_MAX;
  else if (ec != std::errc() || end != answer.data() + answer.size() || !isDigit(answer.front())) {
    return base::fail(invalidAnswer());
  }
  if (value < 1 || value > 65535) {
    return base::fail(base::Error("die Portangabe liegt nicht im gültigen Bereich, legitimer Bereich 1-65535",
                                  {base::Kind::InvalidInput}));
  }
  return static_cast<config::PortNumber>(value);
}

base::Result<config::PortNumber> ReadFrontendPortFromUser(Installation& installation) {
  return parsedAnswer(installation, parseFrontendPortAnswer);
}

std::string parseInstallPathAnswer(std::string_view answer) {
  constexpr std::string_view kQuotes = "\"'";
  // Quotes are not matched in pairs: a lone one at either end goes too, while an apostrophe inside
  // the path stays.
  auto first = answer.find_first_not_of(kQuotes);
  if (first == std::string_view::npos) return {};
  auto last = answer.find_last_not_of(kQuotes);
  return std::string(answer.substr(first, last - first + 1));
}

std::string ReadInstallPathFromUser(Installation& installation) {
  return parseInstallPathAnswer(ReadFromUser(installation));
}

bool isIPv4Address(std::string_view text) {
  int parts = 0;
  for (std::size_t start = 0;;) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The limit of three characters keeps `value` at 999 or less, so it cannot overflow. A lone
    // "0" passes, "01" does not.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || ++parts > 4) return false;
    if (dot == std::string_view::npos) return parts == 4;
    start = dot + 1;
  }
}

bool isIPv6Address(std::string_view text) {
  auto gap = text.find("::");
  if (gap == std::string_view::npos) return ipv6Groups(text, true) == 8;
  auto head = text.substr(0, gap);
  auto tail = text.substr(gap + 2);
  // "1:::8" passes this test, but its tail ":8" starts with an empty group, which ipv6Groups
  // refuses.
  if (tail.find("::") != std::string_view::npos) return false;
  // No IPv4 form is allowed here, because it may stand only at the very end of the whole address.
  int before = ipv6Groups(head, false);
  int after = ipv6Groups(tail, true);
  // "::" stands for at least one zero group.
  return before >= 0 && after >= 0 && before + after <= 7;
}

base::Result<std::string> parseAdditionalIPsAnswer(std::string_view answer) {
  if (answer.empty()) return std::string();
  for (auto part : splitAtCommas(answer)) {
    auto address = trimmed(part);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
      if (!isIPv6Address(address)) address = {};
    } else if (!isIPv4Address(address) && !isIPv6Address(address)) {
      address = {};
    }
    if (address.empty()) {
      return base::fail(base::Error(fmt::format("die IP-Adresse '{}' ist ungültig", part), {base::Kind::InvalidInput}));
    }
  }
  return std::string(answer);
}

base::Result<std::string> ReadAdditionalIPsFromUser(Installation& installation) {
  return parsedAnswer(installation, parseAdditionalIPsAnswer);
}

base::Result<std::string> parseAdditionalHostnamesAnswer(std::string_view answer) {
  if (answer.empty()) return std::string();
  for (auto part : splitAtCommas(answer)) {
    if (trimmed(part).empty()) {
      return base::fail(base::Error(fmt::format("der Hostname '{}' ist ungültig", part), {base::Kind::InvalidInput}));
    }
  }
  return std::string(answer);
}

base::Result<std::string> ReadAdditionalHostnamesFromUser(Installation& installation) {
  return parsedAnswer(installation, parseAdditionalHostnamesAnswer);
}

}  // namespace zrk::installer
