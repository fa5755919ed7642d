// A service program that never stops: it reports that it runs, and when the stop control
// arrives it reports "stop pending" and then hangs, as a service does whose shutdown waits for
// something that never comes. The tests make such a service to see that the installer ends it
// instead of leaving the practice with a service that is neither running nor removable.
#include <chrono>
#include <thread>

#include "platform/service_manager.h"

int main() {
  using zrk::platform::scm::State;
  const bool served = zrk::platform::scm::serveAsService(
      "QuenzVeltrana", [](zrk::platform::scm::ServiceReporter& reporter, const zrk::base::Context& stop) {
        reporter.report(State::Running);
        stop.waitFor(std::chrono::hours(24));
        reporter.report(State::StopPending);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      });
  return served ? 0 : 2;
}
