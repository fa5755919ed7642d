#include "ingestion.h"

#include <charconv>

#include <httplib.h>

#include "archive/gzip.h"
#include "base/io.h"
#include "roles.h"
#include "standin.h"

namespace zrk::standin {
namespace {

// How long a held request waits at most, so that a forgotten release cannot hang a test run.
constexpr auto kMaxHold = std::chrono::seconds(30);

std::optional<std::string> gunzip(const std::string& body) {
  base::BytesReader source(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  auto reader = archive::GzipReader::open(source);
  if (!reader) return std::nullopt;
  base::BytesWriter sink;
  if (!base::copy(**reader, sink, 1 << 16)) return std::nullopt;
  const auto& bytes = sink.bytes;
  return std::string(bytes.begin(), bytes.end());
}

nlohmann::json parseOrNull(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return json.is_discarded() ? nlohmann::json(nullptr) : json;
}

nlohmann::json answerBody(std::size_t received, std::size_t accepted, const nlohmann::json& errors) {
  return {{"itemsReceived", received}, {"itemsAccepted", accepted}, {"errors", errors}};
}

}  // namespace

std::optional<std::vector<nlohmann::json>> splitIngestionBatch(std::string_view body) {
  std::size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  if (body[start] == '[') {
    auto array = parseOrNull(body);
    if (!array.is_array()) return std::nullopt;
    return std::vector<nlohmann::json>(array.begin(), array.end());
  }
  std::vector<nlohmann::json> items;
  while (!body.empty()) {
    auto end = body.find('\n');
    auto line = body.substr(0, end);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) items.push_back(parseOrNull(line));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return items;
}

std::optional<std::string> envelopeProblem(const nlohmann::json& envelope) {
  if (!envelope.is_object()) return "not a JSON object";
  for (const char* key : {"name", "time", "iKey"}) {
    auto it = envelope.find(key);
    if (it == envelope.end() || !it->is_string() || it->get<std::string>().empty()) return std::string("missing ") + key;
  }
  if (envelope["iKey"].get<std::string>().size() > 40) return "iKey too long";
  if (auto tags = envelope.find("tags"); tags != envelope.end()) {
    if (!tags->is_object()) return "tags not an object";
    for (const auto& [key, value] : tags->items()) {
      if (!value.is_string()) return "tag " + key + " not a text";
    }
  }
  auto data = envelope.find("data");
  if (data == envelope.end() || !data->is_object()) return "missing data";
  auto baseType = data->find("baseType");
  auto baseData = data->find("baseData");
  if (baseType == data->end() || !baseType->is_string()) return "missing data.baseType";
  if (baseData == data->end() || !baseData->is_object()) return "missing data.baseData";
  if (*baseType == "EventData") {
    auto name = baseData->find("name");
    if (name == baseData->end() || !name->is_string() || name->get<std::string>().empty()) return "event without name";
  } else if (*baseType == "ExceptionData") {
    auto exceptions = baseData->find("exceptions");
    if (exceptions == baseData->end() || !exceptions->is_array() || exceptions->empty()) return "exception without exceptions";
    for (const auto& entry : *exceptions) {
      auto message = entry.find("message");
      if (message == entry.end() || !message->is_string() || message->get<std::string>().empty()) {
        return "exception without message";
      }
    }
  }
  if (auto properties = baseData->find("properties"); properties != baseData->end()) {
    if (!properties->is_object()) return "properties not an object";
    for (const auto& [key, value] : properties->items()) {
      if (!value.is_string()) return "property " + key + " not a text";
    }
  }
  return std::nullopt;
}

IngestionRole::~IngestionRole() { release(); }

std::optional<IngestionAnswer> answerForFailure(std::string_view failure) {
  if (failure.empty()) return IngestionAnswer::accept();
  if (failure == "partial") return IngestionAnswer::partial({0});
  if (failure == "throttle") return IngestionAnswer::refuse(429, "1");
  if (failure == "unavailable") return IngestionAnswer::refuse(503, "1");
  if (failure == "reject") return IngestionAnswer::refuse(400);
  if (failure == "hang") return IngestionAnswer::hang();
  if (failure.starts_with("status:")) {
    int status = 0;
    auto digits = failure.substr(7);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (ec == std::errc() && end == digits.data() + digits.size() && status >= 100 && status <= 599) {
      return IngestionAnswer::refuse(status);
    }
  }
  return std::nullopt;
}

void registerIngestion(StandIn& standIn) {
  constexpr const char* kRole = "ingestion";
  // The role lives as long as the server's handler that holds it.
  auto role = std::make_shared<IngestionRole>();
  role->registerOn(standIn.addRole(kRole, false), [&standIn, role](const httplib::Request& request) {
    standIn.record(kRole, request);
    return answerForFailure(standIn.failure(kRole));
  });
}

void IngestionRole::registerOn(httplib::Server& server,
                               std::function<std::optional<IngestionAnswer>(const httplib::Request&)> nextAnswer) {
  server.Post("/v2/track", [this, nextAnswer](const httplib::Request& request, httplib::Response& response) {
    std::optional<IngestionAnswer> answer;
    if (nextAnswer) answer = nextAnswer(request);
    auto reply = handle(request.get_header_value("Content-Type"), request.get_header_value("Content-Encoding"),
                        request.body, std::move(answer));
    response.status = reply.status;
    if (reply.retryAfter) response.set_header("Retry-After", *reply.retryAfter);
    response.set_content(reply.body, "application/json");
  });
}

void IngestionRole::script(std::vector<IngestionAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

void IngestionRole::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

std::vector<nlohmann::json> IngestionRole::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<IngestionRequest> IngestionRole::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool IngestionRole::waitForItems(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return items_.size() >= count; });
}

IngestionAnswer IngestionRole::nextAnswerLocked() {
  if (answers_.empty()) return IngestionAnswer::accept();
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

IngestionRole::Reply IngestionRole::handle(const std::string& contentType, const std::string& contentEncoding,
                                           const std::string& rawBody, std::optional<IngestionAnswer> given) {
  std::unique_lock lock(mutex_);
  IngestionRequest record{contentType, contentEncoding, 0, 0};
  auto finish = [&](Reply reply) {
    record.status = reply.status;
    requests_.push_back(record);
    changed_.notify_all();
    return reply;
  };

  const auto answer = given ? std::move(*given) : nextAnswerLocked();
  if (answer.kind == IngestionAnswer::Kind::Hang) {
    changed_.wait_for(lock, kMaxHold, [&] { return released_; });
    return finish({503, "", std::nullopt});
  }

  std::optional<std::string> body = rawBody;
  if (contentEncoding == "gzip") body = gunzip(rawBody);
  auto batch = body ? splitIngestionBatch(*body) : std::nullopt;
  if (!batch || batch->empty()) {
    return finish({400, answerBody(0, 0, nlohmann::json::array()).dump(), std::nullopt});
  }
  record.items = batch->size();

  if (answer.kind == IngestionAnswer::Kind::Refuse) {
    return finish({answer.status, answerBody(batch->size(), 0, nlohmann::json::array()).dump(), answer.retryAfter});
  }

  auto errors = nlohmann::json::array();
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < batch->size(); ++i) {
    const auto& item = (*batch)[i];
    if (auto problem = envelopeProblem(item)) {
      errors.push_back({{"index", i}, {"statusCode", 400}, {"message", *problem}});
    } else if (answer.retryIndexes.contains(i)) {
      errors.push_back({{"index", i}, {"statusCode", 429}, {"message", "Too many requests"}});
    } else {
      items_.push_back(item);
      ++accepted;
    }
  }
  const int status = errors.empty() ? 200 : (accepted == 0 && answer.retryIndexes.empty() ? 400 : 206);
  return finish({status, answerBody(batch->size(), accepted, errors).dump(), answer.retryAfter});
}

}  // namespace zrk::standin
