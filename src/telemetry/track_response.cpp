/*
 * Turns what an ingestion endpoint sends back into typed values: a JSON body, and the text of a
 * "Retry-After" value. The body is read from the outer object down to its error entries, with one
 * helper for the numeric fields, and the first fault ends the reading with an error instead of a
 * partial result. The wait is read either as plain digits or as a fixed-layout date set against
 * the caller's clock. No state is kept between calls.
 */
#include "telemetry/track_response.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/time_point.h"
#include "behavior/json_limits.h"

namespace zrk::telemetry {
namespace {

base::Error answerError(std::string_view reason) {
  return base::Error("telemetry answer: " + std::string(reason));
}

// A missing key or a null reads as 0. A number written as 3.0 is refused, because the JSON library
// stores it as a float.
base::Result<std::size_t> count(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::size_t{0};
  // An unsigned value above the signed 64-bit maximum turns negative in this conversion and is
  // refused too: 9223372036854775807 passes, 9223372036854775808 does not.
  if (!it->is_number_integer() || it->get<long long>() < 0) {
    return base::fail(answerError(std::string(key) + " is not a count"));
  }
  return static_cast<std::size_t>(it->get<unsigned long long>());
}

// An empty object is a valid entry: index 0, status 0 and no message.
base::Result<ItemError> itemError(const nlohmann::ordered_json& entry) {
  if (!entry.is_object()) return base::fail(answerError("an error entry is not an object"));
  ItemError out;
  auto index = count(entry, "index");
  if (!index) return base::fail(index.error());
  out.index = *index;
  auto status = count(entry, "statusCode");
  if (!status) return base::fail(status.error());
  // The bound comes before the cast, so the value fits an int.
  if (*status > 999) return base::fail(answerError("statusCode is out of range"));
  out.statusCode = static_cast<int>(*status);
  if (auto message = entry.find("message"); message != entry.end() && !message->is_null()) {
    if (!message->is_string()) return base::fail(answerError("message is not a text"));
    out.message = message->get<std::string>();
  }
  return out;
}

// A number of decimal digits only (no sign).
std::optional<int> number(std::string_view text) {
  // from_chars would accept a minus sign and stop quietly at the first other character, so the
  // whole text is checked beforehand.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow an int: "2147483648" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::chrono::system_clock::time_point> parseImfFixdate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first because the indexes after it rely on it. The weekday name at
  // positions 0 to 2 is not compared.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  auto day = number(text.substr(5, 2));
  auto year = number(text.substr(12, 4));
  auto hour = number(text.substr(17, 2));
  auto minute = number(text.substr(20, 2));
  auto second = number(text.substr(23, 2));
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == text.substr(8, 3)) month = i + 1;
  }
  // Second 60 is let through for leap seconds; 23:59:60 becomes midnight of the next day.
  if (!day || !year || !hour || !minute || !second || month == 0 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the month does not have, such as 31 Nov or day 00.
  if (!date.ok()) return std::nullopt;
  const std::chrono::sys_seconds point = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                         std::chrono::minutes(*minute) + std::chrono::seconds(*second);
  // Years far from now lie beyond the clock's range: they read as its ends.
  return base::clampedTimePoint(point.time_since_epoch().count());
}

}  // namespace

base::Result<TrackResponse> parseTrackResponse(std::string_view body) {
  auto parsed = behavior::ParseLimitedJson(body);
  if (!parsed) return base::fail(answerError("not JSON"));
  const auto& json = *parsed;
  if (!json.is_object()) return base::fail(answerError("not an object"));
  TrackResponse out;
  auto received = count(json, "itemsReceived");
  if (!received) return base::fail(received.error());
  auto accepted = count(json, "itemsAccepted");
  if (!accepted) return base::fail(accepted.error());
  out.itemsReceived = *received;
  out.itemsAccepted = *accepted;
  if (auto errors = json.find("errors"); errors != json.end() && !errors->is_null()) {
    if (!errors->is_array()) return base::fail(answerError("errors is not a list"));
    // One bad entry refuses the whole answer, the entries already read included.
    for (const auto& entry : *errors) {
      auto parsed = itemError(entry);
      if (!parsed) return base::fail(parsed.error());
      out.errors.push_back(std::move(*parsed));
    }
  }
  return out;
}

bool isRetriableStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // Text of digits only is settled here and never tried as a date; a number too large for an int
  // gives nothing.
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    auto seconds = number(value);
    if (!seconds) return std::nullopt;
    return std::chrono::seconds(*seconds);
  }
  auto date = parseImfFixdate(value);
  if (!date) return std::nullopt;
  // Handled before the subtraction, so the wait is never negative.
  if (*date <= now) return std::chrono::seconds(0);
  // The cast drops the fraction: 1.9 seconds left gives 1.
  return std::chrono::duration_cast<std::chrono::seconds>(*date - now);
}

}  // namespace zrk::telemetry
