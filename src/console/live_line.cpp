/*
 * Keeps a spinner or bar line on the console by changing its state under one mutex and then
 * writing an erase sequence and the newly rendered line. A start draws at once and then makes sure
 * the redraw thread runs; a stop erases, draws whatever is still active, and ends the thread only
 * when neither is left. The Locked helpers expect the caller to hold mutex_, and shown_ tells them
 * whether there is a line to erase.
 */
#include "console/live_line.h"

#include "console/style.h"

namespace zrk::console {

LiveLine::LiveLine(std::ostream& out, std::size_t width, std::chrono::milliseconds refresh)
    : out_(out), width_(width), refresh_(refresh) {}

LiveLine::~LiveLine() {
  // Both states are cleared first because stopThreadIfIdle returns early while either is set, and
  // destroying a joinable std::thread ends the program.
  std::unique_lock lock(mutex_);
  spinner_.reset();
  bar_.reset();
  eraseLocked();
  stopThreadIfIdle(lock);
}

void LiveLine::print(std::ostream& target, std::string_view text) {
  std::lock_guard lock(mutex_);
  const bool wasShown = shown_;
  eraseLocked();
  target << text;
  target.flush();
  if (wasShown) redrawLocked();
}

void LiveLine::startSpinner(std::string text) {
  std::lock_guard lock(mutex_);
  spinner_ = Spinner{std::move(text), 0};
  redrawLocked();
  startThreadLocked();
}

void LiveLine::stopSpinner() {
  std::unique_lock lock(mutex_);
  if (!spinner_) return;
  spinner_.reset();
  // With nothing left to render, redrawLocked returns without writing, so the old line has to be
  // erased here.
  eraseLocked();
  redrawLocked();
  stopThreadIfIdle(lock);
}

void LiveLine::startBar(std::size_t total, std::string title) {
  std::lock_guard lock(mutex_);
  bar_ = Bar{std::move(title), 0, total};
  redrawLocked();
  startThreadLocked();
}

void LiveLine::incrementBar() {
  std::lock_guard lock(mutex_);
  if (!bar_) return;
  if (bar_->current < bar_->total) ++bar_->current;
  redrawLocked();
}

void LiveLine::setBarTitle(std::string title) {
  std::lock_guard lock(mutex_);
  if (!bar_) return;
  bar_->title = std::move(title);
  redrawLocked();
}

void LiveLine::stopBar() {
  std::unique_lock lock(mutex_);
  if (!bar_) return;
  bar_.reset();
  eraseLocked();
  redrawLocked();
  stopThreadIfIdle(lock);
}

void LiveLine::tick() {
  std::lock_guard lock(mutex_);
  if (spinner_) ++spinner_->frame;
  redrawLocked();
}

std::string LiveLine::render() const {
  if (spinner_) return spinnerLine(spinner_->frame, spinner_->text);
  if (bar_) return progressLine(bar_->title, bar_->current, bar_->total, width_);
  return {};
}

void LiveLine::redrawLocked() {
  const std::string line = render();
  if (line.empty()) return;
  if (shown_) out_ << kEraseLine;
  out_ << line;
  out_.flush();
  shown_ = true;
}

void LiveLine::eraseLocked() {
  if (!shown_) return;
  out_ << kEraseLine;
  out_.flush();
  shown_ = false;
}

void LiveLine::startThreadLocked() {
  if (refresh_.count() <= 0 || thread_.joinable()) return;
  thread_ = std::thread([this, generation = generation_] { run(generation); });
}

void LiveLine::stopThreadIfIdle(std::unique_lock<std::mutex>& lock) {
  if (spinner_ || bar_ || !thread_.joinable()) return;
  ++generation_;  // ends the running thread, even if another one starts meanwhile
  wake_.notify_all();
  // Taking the handle under the lock lets a concurrent start fill thread_ again. The join needs
  // the lock released, since run() must reacquire it to leave its wait.
  std::thread finished = std::move(thread_);
  lock.unlock();
  finished.join();
  lock.lock();
}

void LiveLine::run(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  while (generation_ == generation) {
    // True means the generation changed; a timeout returns false and leads to the next frame.
    if (wake_.wait_for(lock, refresh_, [&] { return generation_ != generation; })) break;
    if (spinner_) ++spinner_->frame;
    redrawLocked();
  }
}

}  // namespace zrk::console
