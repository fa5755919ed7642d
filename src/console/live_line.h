#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace zrk::console {

// The last console line, which the spinner and the progress bar keep redrawing in place
// (the spinner when both are active). A thread of its own redraws it every `refresh`
// (advancing the spinner by one frame) while either is active; a zero `refresh` means no
// thread, for exact tests. Messages are printed through print(), which takes the line away,
// writes the message and draws the line again below it, so that no two writers interleave.
class LiveLine {
 public:
  LiveLine(std::ostream& out, std::size_t width, std::chrono::milliseconds refresh);
  ~LiveLine();
  LiveLine(const LiveLine&) = delete;
  LiveLine& operator=(const LiveLine&) = delete;

  // Writes `text` to `target` (the output or the error stream) above the live line.
  void print(std::ostream& target, std::string_view text);

  void startSpinner(std::string text);
  // Removes the spinner from the console; nothing when none is active.
  void stopSpinner();

  void startBar(std::size_t total, std::string title);
  // Both do nothing while no bar is active.
  void incrementBar();
  void setBarTitle(std::string title);
  // Removes the bar from the console; nothing when none is active.
  void stopBar();

  // Draws the next spinner frame (what the thread does on each tick).
  void tick();

 private:
  struct Spinner {
    std::string text;
    std::size_t frame = 0;
  };
  struct Bar {
    std::string title;
    std::size_t current = 0;
    std::size_t total = 0;
  };

  std::string render() const;           // the line for the current state; empty when idle
  void redrawLocked();                   // replaces what is shown by render()
  void eraseLocked();                    // takes the shown line away
  void startThreadLocked();
  void stopThreadIfIdle(std::unique_lock<std::mutex>& lock);
  void run(std::uint64_t generation);

  std::ostream& out_;
  const std::size_t width_;
  const std::chrono::milliseconds refresh_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Spinner> spinner_;
  std::optional<Bar> bar_;
  bool shown_ = false;
  std::uint64_t generation_ = 0;
  std::thread thread_;
};

}  // namespace zrk::console
