#include "base/context.h"

#include <algorithm>

namespace zrk::base {

struct Context::State {
  // All contexts share one lock and one condition: cancellation is rare and cheap to broadcast.
  // Both are never destroyed, so that detached watcher threads may still wait on them while
  // the process exits.
  static std::mutex& lock() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::condition_variable& changed() {
    static auto* cv = new std::condition_variable;
    return *cv;
  }

  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  bool cancelled = false;

  // Caller holds lock().
  std::optional<Error> errLocked() const {
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->cancelled) return Error(std::string(kCancelledText), {Kind::Cancelled});
    }
    if (auto d = effectiveDeadline(); d && Clock::now() >= *d) {
      return Error("context deadline exceeded", {Kind::DeadlineExceeded});
    }
    return std::nullopt;
  }

  std::optional<Clock::time_point> effectiveDeadline() const {
    std::optional<Clock::time_point> best;
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
    }
    return best;
  }
};

Context::Context() : state_(std::make_shared<State>()) {}
Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

Context Context::child() const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  return Context(s);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = deadline;
  return Context(s);
}

void Context::cancel() const {
  {
    std::lock_guard guard(State::lock());
    state_->cancelled = true;
  }
  State::changed().notify_all();
}

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
  std::lock_guard guard(State::lock());
  return state_->errLocked();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard guard(State::lock());
  return state_->effectiveDeadline();
}

bool Context::waitFor(Clock::duration duration) const {
  auto until = Clock::now() + duration;
  std::unique_lock guard(State::lock());
  while (true) {
    if (state_->errLocked()) return false;
    auto now = Clock::now();
    if (now >= until) return true;
    auto wake = until;
    if (auto d = state_->effectiveDeadline()) wake = std::min(wake, *d);
    State::changed().wait_until(guard, wake);
  }
}

}  // namespace zrk::base
