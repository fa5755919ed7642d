#include "config/install_path_rule.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace zrk::config {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`; 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) length = 2;
  else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;    // overlong
    if (first == 0xED) high = 0x9F;   // surrogates
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;    // overlong
    if (first == 0xF4) high = 0x8F;   // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
bool isControl(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return first < 0x20 || first == 0x7F;
  return sequence.size() == 2 && first == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
  return out;
}

base::Error invalidPath(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
constexpr std::string_view kForbidden = "<>:\"|?*";
#else
constexpr std::string_view kSeparators = "/";
constexpr std::string_view kForbidden = "<>:\"|?*\\";
#endif

bool isSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// The length of the volume part ("C:", "\\server\share", "" for "/" on the host); nothing when
// the path is not absolute.
std::optional<std::size_t> volumeLength(std::string_view path) {
#ifdef _WIN32
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return 2;
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // "\\server\share": two names after the double separator; "\\?\" and "\\.\" are device forms.
    const std::size_t server = path.find_first_of(kSeparators, 2);
    if (server == std::string_view::npos || server == 2) return std::nullopt;
    const std::string_view serverName = path.substr(2, server - 2);
    if (serverName == "?" || serverName == ".") return std::nullopt;
    const std::size_t share = path.find_first_of(kSeparators, server + 1);
    if (share == server + 1) return std::nullopt;
    return share == std::string_view::npos ? path.size() : share;
  }
  return std::nullopt;
#else
  if (!path.empty() && path[0] == '/') return 0;
  return std::nullopt;
#endif
}

bool isReservedDeviceName(std::string_view name) {
  // The device names count with any extension too ("NUL.txt").
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper(stem);
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  const bool numbered = upper.size() == 4 && upper[3] >= '0' && upper[3] <= '9';
  return numbered && (upper.starts_with("COM") || upper.starts_with("LPT"));
}

std::optional<std::string> nameShortcoming(std::string_view name) {
  if (name == "." || name == "..") return fmt::format("enthält den Abschnitt '{}'", name);
  if (auto bad = name.find_first_of(kForbidden); bad != std::string_view::npos) {
    return fmt::format("der Ordnername '{}' enthält das unter Windows unzulässige Zeichen '{}'", name, name[bad]);
  }
  if (name.back() == '.' || name.back() == ' ') {
    return fmt::format("der Ordnername '{}' endet mit einem Punkt oder Leerzeichen", name);
  }
  if (isReservedDeviceName(name)) return fmt::format("der Ordnername '{}' ist unter Windows ein Gerätename", name);
  return std::nullopt;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text);
    const std::string_view sequence = text.substr(0, length == 0 ? 1 : length);
    if (length == 0 || isControl(sequence)) out += hexBytes(sequence);
    else out += sequence;
    text.remove_prefix(sequence.size());
  }
  return out;
}

base::Result<void> CheckInstallPathForm(std::string_view path) {
  const std::string shown = PrintableText(path);
  auto refuse = [&](std::string_view why) {
    return base::fail(invalidPath(fmt::format("der Pfad '{}' {}", shown, why)));
  };
  if (path.empty()) return refuse("ist leer");
  if (!IsValidUtf8(path)) return refuse("ist kein gültiger UTF-8-Text");
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t length = utf8SequenceLength(rest);
    if (isControl(rest.substr(0, length))) {
      return refuse("enthält ein Steuerzeichen (Zeilenumbruch, Tabulator o. Ä.)");
    }
    rest.remove_prefix(length);
  }
  auto volume = volumeLength(path);
  if (!volume) {
    return refuse("ist nicht absolut; geben Sie den vollständigen Pfad mit Laufwerk an (zum Beispiel "
                  "C:\\Programme\\ZRK)");
  }
  std::string_view rest = path.substr(*volume);
  if (rest.empty() || (rest.size() == 1 && isSeparator(rest[0]))) {
    return refuse("nennt keinen Ordner unterhalb des Laufwerks");
  }
  if (isSeparator(rest.back())) return refuse("endet mit einem Trennzeichen");
  rest.remove_prefix(1);  // the separator after the volume
  for (std::size_t start = 0;;) {
    const std::size_t end = rest.find_first_of(kSeparators, start);
    const std::string_view name = rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty()) return refuse("enthält ein doppeltes Trennzeichen");
    if (auto shortcoming = nameShortcoming(name)) return refuse(*shortcoming);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
}

}  // namespace zrk::config
