/*
 * Writes PEM blocks as text and finds them again in arbitrary text. Decoding cuts the text into
 * lines, looks for a BEGIN marker, takes optional headers, then gathers the body up to the next
 * END marker. A candidate that fails is dropped without an error, and the search goes on right
 * after its BEGIN line. The lines are views into the caller's text; the returned blocks own their
 * data.
 */
#include "crypto/pem.h"

#include <optional>

#include "crypto/codec.h"

namespace zrk::crypto {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Splits into lines without their "\n" or "\r\n".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no line break. Text that does end with "\n" yields no extra empty line,
    // because the loop stops on the empty rest.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Without white space at both ends: blanks, tabs and stray carriage returns or other line-end
// characters, which a header value must not keep (written again, it would read differently).
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The type of a "-----BEGIN X-----" or "-----END X-----" line, or nothing.
std::optional<std::string_view> markerType(std::string_view line, std::string_view prefix) {
  line = trim(line);
  if (!line.starts_with(prefix) || !line.ends_with(kDashes) || line.size() < prefix.size() + kDashes.size()) {
    return std::nullopt;
  }
  // For "-----BEGIN RSA KEY-----" this is 23 - 11 - 5 = 7 characters, "RSA KEY".
  return line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
}

}  // namespace

std::string pemEncode(const PemBlock& block) {
  std::string out = std::string(kBegin) + block.type + std::string(kDashes) + "\n";
  for (const auto& [name, value] : block.headers) out += name + ": " + value + "\n";
  // The empty line is what lets pemDecodeAll tell headers from the body.
  if (!block.headers.empty()) out += "\n";
  std::string body = base64Encode(block.bytes);
  // 48 bytes encode to 64 characters, one full line; an empty body writes no line at all.
  for (std::size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  out += std::string(kEnd) + block.type + std::string(kDashes) + "\n";
  return out;
}

std::vector<PemBlock> pemDecodeAll(std::string_view text) {
  std::vector<PemBlock> blocks;
  auto lines = linesOf(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto type = markerType(lines[i], kBegin);
    if (!type) continue;
    PemBlock block;
    block.type = std::string(*type);
    std::size_t j = i + 1;
    // Header lines "Name: value" up to an empty line.
    std::size_t headerEnd = j;
    // A colon is not a base64 character, so body lines do not pass as headers. The marker test
    // stops at an END line whose type contains a colon.
    while (headerEnd < lines.size() && lines[headerEnd].find(':') != std::string_view::npos &&
           !markerType(lines[headerEnd], kEnd)) {
      ++headerEnd;
    }
    // Lines count as headers only when an empty line follows them; otherwise j stays put and they
    // are read as body.
    if (headerEnd > j && headerEnd < lines.size() && trim(lines[headerEnd]).empty()) {
      for (std::size_t h = j; h < headerEnd; ++h) {
        // Splits at the first colon, so a value may contain more of them.
        std::size_t colon = lines[h].find(':');
        block.headers.emplace_back(std::string(trim(lines[h].substr(0, colon))),
                                   std::string(trim(lines[h].substr(colon + 1))));
      }
      j = headerEnd + 1;
    }
    std::string body;
    bool closed = false;
    for (; j < lines.size(); ++j) {
      if (auto end = markerType(lines[j], kEnd)) {
        // The first END line closes the search whatever its type; a different type leaves `closed`
        // false and the block is dropped.
        closed = *end == *type;
        break;
      }
      for (char c : lines[j]) {
        if (c != ' ' && c != '\t') body.push_back(c);
      }
    }
    // Leaves i at the BEGIN line, so that a complete block starting inside the broken one is still
    // found.
    if (!closed) continue;
    auto bytes = base64Decode(body);
    if (!bytes) continue;
    block.bytes = std::move(*bytes);
    blocks.push_back(std::move(block));
    // Continues after the END line, as the loop's ++i steps over it.
    i = j;
  }
  return blocks;
}

}  // namespace zrk::crypto
