/*
 * Runs the nlohmann parser with a callback that watches the nesting and throws a private exception
 * at the limit; that exception and the parser's own both come back as InvalidInput errors.
 */
#include "behavior/json_limits.h"

#include <stdexcept>

namespace zrk::behavior {
namespace {

struct TooDeep : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

base::Result<nlohmann::ordered_json> ParseLimitedJson(std::string_view text, int maxDepth) {
  auto limitDepth = [maxDepth](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
    using Event = nlohmann::ordered_json::parse_event_t;
    // The depth counts the levels already open around the new one. With a limit of 2, "[[1]]"
    // passes with depths 0 and 1, and a third bracket throws.
    if ((event == Event::object_start || event == Event::array_start) && depth >= maxDepth) {
      throw TooDeep(fmt::format("JSON nesting deeper than {} levels", maxDepth));
    }
    // True keeps the element in the parsed document.
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end(), limitDepth);
  } catch (const TooDeep& e) {
    return base::fail(base::Error(e.what(), {base::Kind::InvalidInput}));
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::Error(e.what(), {base::Kind::InvalidInput}));
  }
}

}  // namespace zrk::behavior
