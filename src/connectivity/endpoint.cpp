/*
 * Turns endpoint records into JSON and back and fills in their message text. Encoding leaves out
 * some fields at their defaults, and decoding keeps the defaults for missing keys, so a round trip
 * restores the record. Wrong input is reported through the result with the kind InvalidInput.
 */
#include "connectivity/endpoint.h"

#include <fmt/args.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zrk::connectivity {
namespace {

base::Error invalid(std::string text) { return base::Error(std::move(text), {base::Kind::InvalidInput}); }

}  // namespace

std::string EncodeJSON(const EndPoint& endPoint) {
  // The ordered variant writes keys in the order they are added; the plain one would sort them.
  nlohmann::ordered_json json;
  json["Endpunkt"] = endPoint.Name;
  if (endPoint.Port != 0) json["Port"] = endPoint.Port;
  if (endPoint.IsTLS) json["IstTLS"] = true;
  json["Verfügbar"] = endPoint.IsRunning;
  if (!endPoint.ErrorMsg.empty()) json["Nachricht"] = endPoint.ErrorMsg;
  return json.dump();
}

base::Result<EndPoint> DecodeEndPoint(std::string_view text) {
  // The last argument turns exceptions off: a syntax error gives a discarded value, checked next.
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return base::fail(invalid("Endpunkt: kein gültiges JSON"));
  if (!json.is_object()) return base::fail(invalid("Endpunkt: kein JSON-Objekt"));
  EndPoint endPoint;
  auto text_ = [&](const char* key, std::string& field) -> base::Result<void> {
    auto found = json.find(key);
    // An explicit null counts as a missing key and leaves the default.
    if (found == json.end() || found->is_null()) return {};
    if (!found->is_string()) return base::fail(invalid(fmt::format("Endpunkt: \"{}\" ist kein Text", key)));
    field = found->get<std::string>();
    return {};
  };
  auto flag = [&](const char* key, bool& field) -> base::Result<void> {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return {};
    if (!found->is_boolean()) return base::fail(invalid(fmt::format("Endpunkt: \"{}\" ist kein Wahrheitswert", key)));
    field = found->get<bool>();
    return {};
  };
  // All four fields are read before the first result is checked; with several wrong ones, the
  // first in this list is reported.
  for (auto read : {text_("Endpunkt", endPoint.Name), text_("Nachricht", endPoint.ErrorMsg),
                    flag("IstTLS", endPoint.IsTLS), flag("Verfügbar", endPoint.IsRunning)}) {
    if (!read) return base::fail(read.error());
  }
  if (auto port = json.find("Port"); port != json.end() && !port->is_null()) {
    // Negative numbers and fractions are not unsigned. The range is checked on the 64-bit value
    // before it is narrowed, so 70000 is refused and never cast.
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) {
      return base::fail(invalid("Endpunkt: \"Port\" ist keine Portnummer"));
    }
    endPoint.Port = static_cast<PortNumber>(port->get<std::uint64_t>());
  }
  return endPoint;
}

std::string UnreachableMessage(const EndPoint& endPoint) {
  // The format is known only at run time, so the arguments are collected dynamically. A message
  // with a single "{}" gets just the name.
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  args.push_back(endPoint.Name);
  args.push_back(endPoint.Port);
  try {
    return fmt::vformat(endPoint.ErrorMsg, args);
  } catch (const fmt::format_error&) {
    // A message from outside that is no valid format is shown as it stands.
    return endPoint.ErrorMsg;
  }
}

}  // namespace zrk::connectivity
