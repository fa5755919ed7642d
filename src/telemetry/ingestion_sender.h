#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "net/http.h"

namespace zrk::telemetry {

// Settings of the sender. The defaults are those of the installer.
struct SenderOptions {
  // The full address of the endpoint, ".../v2/track".
  std::string endpointUrl;
  std::shared_ptr<net::HttpClient> http;
  // A batch goes out when it holds this many items, or this long after its first item came.
  std::size_t maxBatchSize = 64;
  std::chrono::milliseconds maxBatchInterval = std::chrono::seconds(10);
  // The bound of one request.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(5);
  // How often one item is sent at most, and the waits between: `firstRetryDelay`, doubled
  // after each further failure; a "Retry-After" of the endpoint replaces the wait. No wait is
  // longer than `maxRetryDelay`.
  int maxAttempts = 4;
  std::chrono::milliseconds firstRetryDelay = std::chrono::seconds(10);
  std::chrono::milliseconds maxRetryDelay = std::chrono::seconds(60);
  // Receives the sender's own messages (what was sent, refused, retried, dropped). Called on
  // the sender's thread.
  std::function<void(std::string_view)> diagnostics;
};

// Queues telemetry envelopes and sends them in batches to the ingestion endpoint from a thread
// of its own: newline-delimited JSON, one envelope per line. Items that the endpoint marks as
// retriable (408, 429, 500, 502, 503, 504, or the whole batch after a network error or a
// time-out) are sent again later; everything else that fails is dropped. Failures never
// reach the caller: they are only reported to `diagnostics`. Safe for use from several
// threads.
class IngestionSender {
 public:
  explicit IngestionSender(SenderOptions options);
  // Stops at once: a request in flight is cancelled, queued items are dropped.
  ~IngestionSender();
  IngestionSender(const IngestionSender&) = delete;
  IngestionSender& operator=(const IngestionSender&) = delete;

  void enqueue(nlohmann::json envelope);

  // Sends what is queued now, without waiting for the batch interval, and waits until
  // nothing is queued or in flight, at most `bound`; it stops waiting early when what is left
  // waits for a retry after the bound. Returns at once when nothing is queued. True when
  // everything was delivered or finally dropped.
  bool flush(std::chrono::milliseconds bound);

  // The number of items queued or in flight.
  std::size_t pending() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    std::string line;
    // Sends so far.
    int attempts = 0;
    // Not sent before this (a retry's wait).
    Clock::time_point retryAt;
    // Sent by this at the latest (the batch interval, or the end of a retry's wait).
    Clock::time_point dueAt;
    std::chrono::milliseconds lastDelay{0};
  };

  void run();
  // The next batch when one is due at `now`, else nothing (and `wakeAt` says when to look again).
  std::optional<std::deque<Item>> takeDueBatchLocked(Clock::time_point now, Clock::time_point& wakeAt);
  void send(std::deque<Item> batch);
  // Puts back the items worth another try, after `retryAfter` or the back-off; drops the rest.
  void requeueLocked(std::deque<Item> items, std::optional<std::chrono::milliseconds> retryAfter);
  void report(std::string_view message) const;

  SenderOptions options_;
  base::Context stop_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  std::size_t inFlight_ = 0;
  bool flushing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zrk::telemetry
