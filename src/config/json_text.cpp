/*
 * Serialises a JSON tree by hand, since the escapes and the tab layout differ from what the
 * library's own dump gives. The public functions start with an empty string and hand it down by
 * reference; appendValue recurses through objects and arrays, and appendQuoted writes keys and
 * strings alike. Indented and compact output share one path and differ only in the line breaks and
 * the blank after the colon.
 */
#include "config/json_text.h"

#include <fmt/format.h>

namespace zrk::config {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when it is invalid.
std::size_t validSequenceLength(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The smallest code point that needs this many bytes. It exposes overlong forms: C0 AF decodes
  // to 0x2F, which is below 0x80, so the result is 0.
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a sequence that is cut
  // short.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Each pass takes at least one byte off `text`, so the loop ends on invalid input too. A
  // `continue` inside the switch goes on with this loop.
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    switch (c) {
      case '"': out += "\\\""; text.remove_prefix(1); continue;
      case '\\': out += "\\\\"; text.remove_prefix(1); continue;
      case '\n': out += "\\n"; text.remove_prefix(1); continue;
      case '\r': out += "\\r"; text.remove_prefix(1); continue;
      case '\t': out += "\\t"; text.remove_prefix(1); continue;
      case '<': case '>': case '&':
        out += fmt::format("\\u00{:02x}", c);
        text.remove_prefix(1);
        continue;
      default: break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u00{:02x}", c);
      text.remove_prefix(1);
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = validSequenceLength(text, codePoint);
    if (length == 0) {
      // Skips a single byte and tries again from the next, so the broken pair E2 82 yields two
      // replacement escapes, and valid text after it is kept.
      out += "\\ufffd";
      text.remove_prefix(1);
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(codePoint));
      text.remove_prefix(length);
    } else {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }
  out.push_back('"');
}

void appendValue(std::string& out, const nlohmann::ordered_json& value, bool indented, int depth) {
  // Does nothing in compact mode, so the code below can call it unconditionally.
  const auto newline = [&](int level) {
    if (!indented) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level), '\t');
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        appendQuoted(out, key);
        out += indented ? ": " : ":";
        appendValue(out, item, indented, depth + 1);
      }
      // The closing bracket stands at the level of its container, one tab less than the members.
      newline(depth);
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        appendValue(out, item, indented, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string: appendQuoted(out, value.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case nlohmann::json::value_t::number_integer: out += fmt::format("{}", value.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: out += fmt::format("{}", value.get<std::uint64_t>()); return;
    // Floating-point numbers are left to the library, which writes NaN and infinity as null.
    case nlohmann::json::value_t::number_float: out += value.dump(); return;
    default: out += "null"; return;
  }
}

}  // namespace

std::string QuoteJsonString(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

std::string WriteIndentedJson(const nlohmann::ordered_json& value) {
  std::string out;
  appendValue(out, value, true, 0);
  return out;
}

std::string WriteCompactJson(const nlohmann::ordered_json& value) {
  std::string out;
  appendValue(out, value, false, 0);
  return out;
}

}  // namespace zrk::config
