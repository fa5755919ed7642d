/*
 * Converts bytes to and from base32, base64 and hexadecimal text. Base32 and base64 share one
 * encoder and one decoder, which move bits through a small buffer and differ only in alphabet,
 * bits per character and group size. The decoders look characters up in reverse tables built at
 * compile time. Decoding is strict: for base32 and base64 each byte sequence has exactly one
 * accepted text, while hexadecimal takes both letter cases. Errors name the offending position or
 * character.
 */
#include "crypto/codec.h"

#include <algorithm>
#include <array>

namespace zrk::crypto {

namespace {

constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Reverse lookup: the value of each character, or -1.
constexpr std::array<int, 256> reverse(std::string_view alphabet) {
  // Indexed by the unsigned character value, so bytes above 127 stay inside the table and read as
  // -1.
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

constexpr auto kBase32Values = reverse(kBase32Alphabet);
constexpr auto kBase64Values = reverse(kBase64Alphabet);

base::Error illegal(std::string_view codec, std::size_t position) {
  return base::Error(fmt::format("illegal {} data at input byte {}", codec, position), {base::Kind::InvalidInput});
}

// Generic decoder of an alphabet of 2^bits characters in groups of `groupChars` characters
// with "=" padding to the group. Only canonical input passes: the padding count must be one
// an encoder produces and the unused low bits of the last character must be zero.
base::Result<Bytes> decodeGroups(std::string_view text, std::string_view codec, const std::array<int, 256>& values,
                                 unsigned bits, std::size_t groupChars, std::span<const std::size_t> validPads) {
  // Reports the start of the incomplete group: 10 base32 characters give position 8.
  if (text.size() % groupChars != 0) return base::fail(illegal(codec, text.size() - text.size() % groupChars));
  std::size_t pad = 0;
  while (pad < text.size() && pad < groupChars && text[text.size() - 1 - pad] == '=') ++pad;
  // Some padding counts match no whole number of bytes. Base32 text with 2 pads, for example,
  // would leave 6 characters or 30 bits, which no encoder produces.
  if (pad > 0 && std::find(validPads.begin(), validPads.end(), pad) == validPads.end()) {
    return base::fail(illegal(codec, text.size() - pad));
  }
  std::size_t dataChars = text.size() - pad;
  Bytes out;
  out.reserve(dataChars * bits / 8);
  std::uint32_t buffer = 0;
  unsigned buffered = 0;
  for (std::size_t i = 0; i < dataChars; ++i) {
    int value = values[static_cast<unsigned char>(text[i])];
    if (value < 0) return base::fail(illegal(codec, i));
    // At most 7 bits are left over from the previous round, so with 6 new ones the buffer never
    // holds more than 13.
    buffer = (buffer << bits) | static_cast<std::uint32_t>(value);
    buffered += bits;
    if (buffered >= 8) {
      buffered -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> buffered));
      buffer &= (1u << buffered) - 1;
    }
  }
  // What remains are the filler bits of the last character. "MY======" decodes to "f"; "MZ======"
  // would give the same byte but leaves a 1 behind, so it is refused at position 1.
  if (buffer != 0) return base::fail(illegal(codec, dataChars - 1));
  return out;
}

std::string encodeGroups(ByteView data, std::string_view alphabet, unsigned bits, std::size_t groupChars) {
  std::string out;
  out.reserve((data.size() * 8 + bits - 1) / bits + groupChars);
  std::uint32_t buffer = 0;
  unsigned buffered = 0;
  std::uint32_t mask = (1u << bits) - 1;
  for (std::uint8_t byte : data) {
    buffer = (buffer << 8) | byte;
    buffered += 8;
    // One byte can complete two base32 characters, for example 4 bits left over plus 8 new ones,
    // so this is a loop and not a single test.
    while (buffered >= bits) {
      buffered -= bits;
      out.push_back(alphabet[(buffer >> buffered) & mask]);
    }
    buffer &= (1u << buffered) - 1;
  }
  // The leftover bits are filled up with zeros on the right. For the byte 0x66 in base32 the first
  // 5 bits give "M", the other three, 110, become 11000 or "Y", and six "=" complete the group.
  if (buffered > 0) out.push_back(alphabet[(buffer << (bits - buffered)) & mask]);
  while (out.size() % groupChars != 0) out.push_back('=');
  return out;
}

}  // namespace

std::string base32Encode(ByteView data) { return encodeGroups(data, kBase32Alphabet, 5, 8); }

base::Result<Bytes> base32Decode(std::string_view text) {
  // The last group of 4, 3, 2 or 1 bytes takes 7, 5, 4 or 2 characters, which leaves 1, 3, 4 or 6
  // pads.
  static constexpr std::array<std::size_t, 4> kPads{1, 3, 4, 6};
  return decodeGroups(text, "base32", kBase32Values, 5, 8, kPads);
}

std::string base64Encode(ByteView data) { return encodeGroups(data, kBase64Alphabet, 6, 4); }

base::Result<Bytes> base64Decode(std::string_view text) {
  // Two remaining bytes need one pad, a single one needs two.
  static constexpr std::array<std::size_t, 2> kPads{1, 2};
  return decodeGroups(text, "base64", kBase64Values, 6, 4, kPads);
}

std::string hexEncode(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
  }
  return out;
}

base::Result<Bytes> hexDecode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Characters are checked before the length, so "zz1" reports the bad digit first.
  for (char c : text) {
    if (digit(c) < 0) {
      return base::fail(base::Error(fmt::format("encoding/hex: invalid byte: U+{:04X} '{}'",
                                                static_cast<unsigned char>(c), c), {base::Kind::InvalidInput}));
    }
  }
  if (text.size() % 2 != 0) return base::fail(base::Error("encoding/hex: odd length hex string", {base::Kind::InvalidInput}));
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The loop above has ruled out -1, so both digits are valid here: "4f" gives 4 << 4 | 15 = 79.
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return out;
}

}  // namespace zrk::crypto
