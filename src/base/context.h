#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zrk::base {

// The text of a cancelled context's error: contexts are cancelled by the user's interrupt (or
// at the end of the run, when nobody reads it any more).
inline constexpr std::string_view kCancelledText = "vom Benutzer abgebrochen";

// The cancellation token. A Context is cancelled explicitly (signals, console events, the
// caller) or by its deadline; children are cancelled with their parent. Copies share state.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A fresh context that is never cancelled unless cancel() is called.
  Context();

  // A child with its own cancel() that also ends when this context ends.
  Context child() const;
  // A child that ends at `deadline` (or earlier, with its parent).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

  void cancel() const;
  // True once cancelled or past the deadline.
  bool done() const;
  // Kind::Cancelled or Kind::DeadlineExceeded once done, else nothing.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits up to `duration`; returns false when the context ended first.
  bool waitFor(Clock::duration duration) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace zrk::base
