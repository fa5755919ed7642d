/*
 * Compares the text LiveLine writes with the strings built by the style functions. The threaded
 * tests collect output in a locked buffer and poll snapshots of it, since the number of redraws
 * depends on timing. The test with a zero refresh can check the whole output, because every write
 * there comes from its own calls.
 */
#include "console/live_line.h"

#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include <gtest/gtest.h>

#include "console/style.h"

namespace zrk::console {
namespace {

using namespace std::chrono_literals;

// An output stream that the redraw thread and the test may use at the same time.
class SharedBuffer : public std::streambuf {
 public:
  std::string snapshot() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    // not_eof returns a value other than eof, so the stream sees success although nothing is
    // appended.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    text_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Waits until `done` holds; gives up after a long bound so that a broken thread fails the
// test instead of hanging it.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 30'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more check, for a condition that came true during the last sleep.
  return done();
}

TEST(LiveLine, ThreadAdvancesTheSpinnerUntilStopped) {
  SharedBuffer buffer;
  std::ostream out(&buffer);
  LiveLine line(out, 80, 1ms);
  line.startSpinner("warte");
  EXPECT_TRUE(eventually([&] { return buffer.snapshot().find(spinnerLine(3, "warte")) != std::string::npos; }));
  line.stopSpinner();
  const std::string stopped = buffer.snapshot();
  EXPECT_TRUE(stopped.ends_with(kEraseLine));
  // startSpinner draws frame 0 itself; the first tick of the thread erases it and draws frame 1.
  EXPECT_TRUE(stopped.starts_with(spinnerLine(0, "warte") + std::string(kEraseLine) + spinnerLine(1, "warte")));
  // Spans many 1 ms refresh periods, so a thread still running would have added text.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(buffer.snapshot(), stopped);  // nothing is drawn once stopped
}

TEST(LiveLine, ThreadRedrawsTheBarAndStopsWhenDestroyed) {
  SharedBuffer buffer;
  std::ostream out(&buffer);
  {
    LiveLine line(out, 40, 1ms);
    line.startBar(3, "");
    line.incrementBar();
    // incrementBar draws "[1/3]" once, so three occurrences need at least two redraws by the
    // thread.
    EXPECT_TRUE(eventually([&] { return count(buffer.snapshot(), "[1/3]") >= 3; }));
  }
  EXPECT_TRUE(buffer.snapshot().ends_with(kEraseLine));
}

TEST(LiveLine, SpinnerCoversTheBarUntilItStops) {
  std::ostringstream out;
  LiveLine line(out, 40, 0ms);
  line.startBar(2, "");
  const std::string bar = progressLine("", 0, 2, 40);
  line.startSpinner("s");
  line.incrementBar();  // redraws the spinner, which is in front
  line.stopSpinner();
  const std::string erase(kEraseLine);
  // The spinner appears twice with frame 0, as an increment redraws without advancing it. The
  // count raised behind it shows as 1 of 2 once the bar returns.
  EXPECT_EQ(out.str(), bar + erase + spinnerLine(0, "s") + erase + spinnerLine(0, "s") + erase +
                           progressLine("", 1, 2, 40));
  // With no spinner there is no frame to advance, but the bar is still redrawn.
  line.tick();
  EXPECT_TRUE(out.str().ends_with(erase + progressLine("", 1, 2, 40)));
}

TEST(LiveLine, RestartAfterStop) {
  SharedBuffer buffer;
  std::ostream out(&buffer);
  LiveLine line(out, 80, 1ms);
  for (const std::string text : {"eins", "zwei", "drei"}) {
    line.startSpinner(text);
    // Frame 1 can only come from the thread, so each round shows that a new one started after the
    // previous stop.
    EXPECT_TRUE(eventually([&] { return count(buffer.snapshot(), spinnerLine(1, text)) > 0; })) << text;
    line.stopSpinner();
  }
}

}  // namespace
}  // namespace zrk::console
