/*
 * Collects serialized JSON items in one queue and posts them as newline-separated batches from a
 * single worker thread. Callers append through enqueue; run takes what is due, counts it in
 * inFlight_ and releases mutex_ while send talks to the endpoint. The answer decides which items
 * requeueLocked puts back with a later try time and which are dropped. mutex_ guards the queue,
 * the in-flight count and both flags; wake_ tells the thread of work, idle_ tells a waiting flush
 * of progress.
 */
#include "telemetry/ingestion_sender.h"

#include <algorithm>

#include <fmt/format.h>

#include "telemetry/track_response.h"

namespace zrk::telemetry {
namespace {

std::string joinLines(const auto& items) {
  std::string body;
  for (const auto& item : items) {
    if (!body.empty()) body += '\n';
    body += item.line;
  }
  return body;
}

}  // namespace

IngestionSender::IngestionSender(SenderOptions options) : options_(std::move(options)) {
  // With a limit of 0, takeDueBatchLocked would hand out empty batches and run would post them
  // without end.
  if (options_.maxBatchSize == 0) options_.maxBatchSize = 1;
  thread_ = std::thread([this] { run(); });
}

IngestionSender::~IngestionSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Cancelled before the join: the request runs under a context derived from stop_, and an
  // unanswered one would otherwise hold up the join until its time-out.
  stop_.cancel();
  wake_.notify_all();
  thread_.join();
}

void IngestionSender::enqueue(nlohmann::json envelope) {
  Item item;
  // No indentation, and JSON escapes line breaks inside strings, so an item stays on one line of
  // the body. Invalid UTF-8 is replaced instead of making dump throw into the caller.
  item.line = envelope.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  const auto now = Clock::now();
  item.retryAt = now;
  item.dueAt = now + options_.maxBatchInterval;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(item));
  }
  wake_.notify_all();
}

bool IngestionSender::flush(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  auto idle = [this] { return queue_.empty() && inFlight_ == 0; };
  if (idle()) return true;
  const auto deadline = Clock::now() + bound;
  // Items whose next try lies beyond the deadline are not waited for.
  auto nothingMoreInTime = [&] {
    // A batch in flight may still be delivered or come back, so the wait ends early only when none
    // is out. With a bound of 5 s and an item put back for 10 s, flush returns false without
    // sitting out the bound.
    return inFlight_ == 0 &&
           std::ranges::all_of(queue_, [&](const Item& item) { return item.retryAt > deadline; });
  };
  flushing_ = true;
  wake_.notify_all();
  idle_.wait_until(lock, deadline, [&] { return idle() || nothingMoreInTime(); });
  flushing_ = false;
  return idle();
}

std::size_t IngestionSender::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + inFlight_;
}

std::optional<std::deque<IngestionSender::Item>> IngestionSender::takeDueBatchLocked(Clock::time_point now,
                                                                                     Clock::time_point& wakeAt) {
  std::size_t ready = 0;
  bool due = false;
  // Becomes the earliest moment at which the answer could change. If it stays at max the queue is
  // empty, and run waits for a notification alone.
  wakeAt = Clock::time_point::max();
  for (const auto& item : queue_) {
    if (item.retryAt > now) {
      wakeAt = std::min(wakeAt, item.retryAt);
      continue;
    }
    ++ready;
    due = due || flushing_ || item.dueAt <= now;
    wakeAt = std::min(wakeAt, item.dueAt);
  }
  // One due item takes other ready ones along, up to the limit. With a limit of 64 and 70 ready
  // items, 64 leave even if none is due; the other 6 are judged afresh on the next pass.
  if (ready == 0 || (!due && ready < options_.maxBatchSize)) return std::nullopt;

  std::deque<Item> batch;
  std::deque<Item> waiting;
  for (auto& item : queue_) {
    if (item.retryAt <= now && batch.size() < options_.maxBatchSize) {
      batch.push_back(std::move(item));
    } else {
      waiting.push_back(std::move(item));
    }
  }
  queue_ = std::move(waiting);
  return batch;
}

void IngestionSender::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Clock::time_point wakeAt;
    if (auto batch = takeDueBatchLocked(Clock::now(), wakeAt)) {
      inFlight_ += batch->size();
      lock.unlock();
      send(std::move(*batch));
      lock.lock();
      // Checks the queue again before any wait, because a notification sent while the lock was
      // released found nobody waiting.
      continue;
    }
    if (queue_.empty() && inFlight_ == 0) idle_.notify_all();
    if (wakeAt == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, wakeAt);
    }
  }
  queue_.clear();
  idle_.notify_all();
}

void IngestionSender::send(std::deque<Item> batch) {
  for (auto& item : batch) ++item.attempts;
  const std::size_t size = batch.size();

  net::HttpRequest request;
  request.method = "POST";
  request.url = options_.endpointUrl;
  request.headers = {{"Content-Type", "application/x-json-stream"}, {"Accept", "application/json"}};
  request.body = joinLines(batch);
  request.timeout = options_.requestTimeout;
  auto response = options_.http ? options_.http->send(stop_.withTimeout(options_.requestTimeout), request)
                                : base::fail(base::Error("no HTTP client"));

  std::deque<Item> retry;
  std::optional<std::chrono::milliseconds> retryAfter;
  if (!response) {
    if (stop_.done()) {
      report(fmt::format("{} item(s) dropped: the sender stopped", size));
    } else {
      report(fmt::format("sending {} item(s) failed: {}", size, response.error().text()));
      retry = std::move(batch);
    }
  } else {
    const int status = response->status;
    if (auto value = response->header("Retry-After")) {
      if (auto wait = parseRetryAfter(*value, std::chrono::system_clock::now())) retryAfter = *wait;
    }
    if (status == 200) {
      report(fmt::format("{} item(s) accepted", size));
    } else if (status == 206) {
      auto parsed = parseTrackResponse(response->body);
      if (!parsed) {
        report(fmt::format("partial answer for {} item(s) not readable, dropped: {}", size, parsed.error().text()));
      } else {
        for (const auto& error : parsed->errors) {
          if (error.index >= batch.size() || !isRetriableStatus(error.statusCode)) continue;
          // An emptied line marks an item already moved to retry, so an index named twice in the
          // answer is queued once.
          if (batch[error.index].line.empty()) continue;
          retry.push_back(std::move(batch[error.index]));
          batch[error.index].line.clear();
        }
        report(fmt::format("{} of {} item(s) accepted, {} to be retried", parsed->itemsAccepted, size, retry.size()));
      }
    } else if (isRetriableStatus(status)) {
      report(fmt::format("ingestion answered {} for {} item(s)", response->statusLine, size));
      retry = std::move(batch);
    } else {
      report(fmt::format("{} item(s) dropped: ingestion answered {} {}", size, response->statusLine,
                         response->body.substr(0, 200)));
    }
  }

  // Requeueing and lowering the count share one lock, so pending and flush never see the items as
  // gone in between.
  std::lock_guard lock(mutex_);
  requeueLocked(std::move(retry), retryAfter);
  inFlight_ -= size;
  idle_.notify_all();
}

void IngestionSender::requeueLocked(std::deque<Item> items, std::optional<std::chrono::milliseconds> retryAfter) {
  const auto now = Clock::now();
  std::size_t dropped = 0;
  // In front of newer items, in their original order.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (stopping_ || it->attempts >= options_.maxAttempts) {
      ++dropped;
      continue;
    }
    // By default the waits are 10 s, 20 s and 40 s, and the fourth failed send drops the item. A
    // Retry-After of 15 s is kept as lastDelay, so a next failure without one waits 30 s; one of
    // 120 s is cut to 60 s.
    auto delay = retryAfter ? *retryAfter
                            : (it->lastDelay.count() == 0 ? options_.firstRetryDelay : it->lastDelay * 2);
    delay = std::min(delay, options_.maxRetryDelay);
    it->lastDelay = delay;
    it->retryAt = now + delay;
    it->dueAt = it->retryAt;
    queue_.push_front(std::move(*it));
  }
  // Runs the diagnostics callback with mutex_ held, so the callback must not call back into this
  // sender.
  if (dropped > 0) report(fmt::format("{} item(s) dropped after {} attempt(s)", dropped, options_.maxAttempts));
}

void IngestionSender::report(std::string_view message) const {
  if (options_.diagnostics) options_.diagnostics(message);
}

}  // namespace zrk::telemetry
