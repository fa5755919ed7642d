#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
}

namespace zrk::standin {

// How the ingestion stand-in answers one request to "/v2/track".
struct IngestionAnswer {
  enum class Kind {
    // 200 when every item is well-formed; 206 with a 400 entry per malformed item; 400 when
    // none is well-formed or the body cannot be read.
    Accept,
    // 206: the items at `retryIndexes` get 429 (retriable) and are not recorded, the others are.
    Partial,
    // `status` (429, 503, ...) for the whole batch, with "Retry-After: <retryAfter>" when set;
    // nothing is recorded.
    Refuse,
    // No answer: the request is held until the role is released or destroyed.
    Hang,
  };
  Kind kind = Kind::Accept;
  int status = 200;
  std::optional<std::string> retryAfter;
  std::set<std::size_t> retryIndexes;

  static IngestionAnswer accept() { return {}; }
  static IngestionAnswer partial(std::set<std::size_t> retry) { return {Kind::Partial, 206, {}, std::move(retry)}; }
  static IngestionAnswer refuse(int status, std::optional<std::string> retryAfter = std::nullopt) {
    return {Kind::Refuse, status, std::move(retryAfter), {}};
  }
  static IngestionAnswer hang() { return {Kind::Hang, 0, {}, {}}; }
};

// One request as the stand-in received it.
struct IngestionRequest {
  std::string contentType;
  std::string contentEncoding;
  int status = 0;
  std::size_t items = 0;
};

// The stand-in of the Application Insights ingestion endpoint: accepts batches as
// newline-delimited JSON or as a JSON array, gzip-compressed or not, answers like the real
// endpoint ({"itemsReceived", "itemsAccepted", "errors": [{"index", "statusCode",
// "message"}]}) and records every accepted item. Scripted answers are used one per request,
// in order; when none is left it accepts. Safe for use from the server's threads.
class IngestionRole {
 public:
  ~IngestionRole();

  // Adds "POST /v2/track" to `server`; the role must outlive the server's use of it. When
  // `nextAnswer` is given, it is asked first for each request and its answer is used instead of
  // the script.
  void registerOn(httplib::Server& server,
                  std::function<std::optional<IngestionAnswer>(const httplib::Request&)> nextAnswer = {});

  // The answers for the next requests, in order.
  void script(std::vector<IngestionAnswer> answers);
  // Lets every held request end (with 503) and holds no more.
  void release();

  std::vector<nlohmann::json> items() const;
  std::vector<IngestionRequest> requests() const;
  // Waits until at least `count` items are recorded, at most `bound`; true when they are.
  bool waitForItems(std::size_t count, std::chrono::milliseconds bound) const;

 private:
  struct Reply {
    int status;
    std::string body;
    std::optional<std::string> retryAfter;
  };
  Reply handle(const std::string& contentType, const std::string& contentEncoding, const std::string& body,
               std::optional<IngestionAnswer> answer);
  IngestionAnswer nextAnswerLocked();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<IngestionAnswer> answers_;
  std::vector<nlohmann::json> items_;
  std::vector<IngestionRequest> requests_;
  bool released_ = false;
};

// The answer that the role's failure switch of the stand-in names: "" accepts; "partial"
// answers 206 with the first item retriable; "throttle" 429 and "unavailable" 503, both with
// "Retry-After: 1"; "reject" 400; "hang" holds the request; "status:<n>" answers n. Nothing
// for any other name.
std::optional<IngestionAnswer> answerForFailure(std::string_view failure);

// The items of a request body: a JSON array of envelopes or one envelope per line; each
// entry that is not valid JSON is a null. Nothing when the body is neither.
std::optional<std::vector<nlohmann::json>> splitIngestionBatch(std::string_view body);

// Why an envelope is malformed ("missing iKey", ...), or nothing when it is well-formed.
std::optional<std::string> envelopeProblem(const nlohmann::json& envelope);

}  // namespace zrk::standin
