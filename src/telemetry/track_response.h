#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zrk::telemetry {

// One refused item of a batch: its position in the batch that was sent and its status.
struct ItemError {
  std::size_t index = 0;
  int statusCode = 0;
  std::string message;
};

// The ingestion endpoint's answer to "/v2/track".
struct TrackResponse {
  std::size_t itemsReceived = 0;
  std::size_t itemsAccepted = 0;
  std::vector<ItemError> errors;
};

// Parses an answer body {"itemsReceived": n, "itemsAccepted": n, "errors": [{"index", "statusCode",
// "message"}]}. Missing counts read as 0, a missing "errors" as none, a missing "message" as
// empty; unknown keys are ignored. Errors: "telemetry answer: <reason>" for a body that is not
// JSON, not an object, or has a field of the wrong type or a negative number. Never throws;
// safe for any byte string.
base::Result<TrackResponse> parseTrackResponse(std::string_view body);

// True for the statuses after which the same item (or batch) may succeed later:
// 408, 429, 500, 502, 503, 504.
bool isRetriableStatus(int status);

// The wait a "Retry-After" value asks for: a whole number of seconds, or an HTTP date
// (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") measured from `now`; a date in the past gives
// zero. Nothing for any other text.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace zrk::telemetry
