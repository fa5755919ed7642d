// The service operations against a scripted service control manager: every message and the
// stop deadline, without waiting for real time.
#include "service/service_handler.h"

#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "global/utf8_path.h"

namespace zrk::service {
namespace {

using platform::scm::Config;
using platform::scm::NewService;
using platform::scm::State;
using platform::scm::Status;

// What the scripted manager answers and what it saw.
struct Script {
  std::optional<base::Error> connectError;
  std::optional<base::Error> openError;  // default when the service is not created: NotExist
  bool exists = true;
  std::optional<base::Error> createError;
  std::optional<base::Error> describeError;
  std::optional<base::Error> startError;
  base::Result<Status> stopAnswer = Status{State::StopPending};
  std::optional<base::Error> endError;     // endProcess fails and changes nothing
  std::optional<base::Error> removeError;  // remove fails and the service stays
  // The states the status queries return in turn; the last one repeats.
  std::deque<base::Result<Status>> statuses;
  std::vector<std::string> calls;
  std::optional<NewService> created;
  std::string description;
};

class ScriptedService final : public platform::scm::Service {
 public:
  explicit ScriptedService(Script& s) : s_(s) {}
  base::Result<void> setDescription(std::string_view description) override {
    s_.calls.push_back("describe");
    if (s_.describeError) return base::fail(*s_.describeError);
    s_.description = std::string(description);
    return {};
  }
  base::Result<void> start() override {
    s_.calls.push_back("start");
    if (s_.startError) return base::fail(*s_.startError);
    return {};
  }
  base::Result<Status> stop() override {
    s_.calls.push_back("stop");
    return s_.stopAnswer;
  }
  base::Result<Status> queryStatus() override {
    s_.calls.push_back("query");
    if (s_.statuses.empty()) return Status{State::Stopped};
    auto next = s_.statuses.front();
    if (s_.statuses.size() > 1) s_.statuses.pop_front();
    return next;
  }
  base::Result<Config> queryConfig() override { return Config{}; }
  base::Result<void> endProcess() override {
    s_.calls.push_back("end process");
    if (s_.endError) return base::fail(*s_.endError);
    s_.statuses = {Status{State::Stopped}};
    return {};
  }
  base::Result<void> remove() override {
    s_.calls.push_back("delete");
    if (s_.removeError) return base::fail(*s_.removeError);
    s_.exists = false;
    return {};
  }

 private:
  Script& s_;
};

class ScriptedManager final : public platform::scm::Manager {
 public:
  explicit ScriptedManager(Script& s) : s_(s) {}
  base::Result<std::unique_ptr<platform::scm::Service>> open(std::string_view) override {
    s_.calls.push_back("open");
    if (s_.openError) return base::fail(*s_.openError);
    if (!s_.exists) return base::fail(base::Error("open service: does not exist", {base::Kind::NotExist}));
    return std::unique_ptr<platform::scm::Service>(std::make_unique<ScriptedService>(s_));
  }
  base::Result<std::unique_ptr<platform::scm::Service>> create(const NewService& service) override {
    s_.calls.push_back("create");
    if (s_.createError) return base::fail(*s_.createError);
    s_.created = service;
    s_.exists = true;
    return std::unique_ptr<platform::scm::Service>(std::make_unique<ScriptedService>(s_));
  }

 private:
  Script& s_;
};

ConnectFunc connectTo(Script& s) {
  return [&s]() -> base::Result<std::unique_ptr<platform::scm::Manager>> {
    if (s.connectError) return base::fail(*s.connectError);
    return std::unique_ptr<platform::scm::Manager>(std::make_unique<ScriptedManager>(s));
  };
}

// A clock that moves only when StopService pauses.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  int pauses = 0;
  StopWait wait() {
    StopWait w;
    w.now = [this] { return now; };
    w.sleep = [this](std::chrono::milliseconds d) {
      now += d;
      ++pauses;
    };
    return w;
  }
};

std::string native(const std::filesystem::path& path) {
  return global::utf8Of(std::filesystem::path(path).make_preferred());
}

TEST(ServiceHandler, ExtensionTables) {
  struct Case {
    std::string_view platform, shell, module;
  };
  for (const Case& c : {Case{"windows", ".exe", ".exe"}, Case{"linux", ".bin", ""}, Case{"darwin", ".app", ""},
                        Case{"plan9", "", ""}, Case{"Windows", "", ""}}) {
    EXPECT_EQ(ZRKExtForPlatform(c.platform), c.shell) << c.platform;
    EXPECT_EQ(FSExtForPlatform(c.platform), c.module) << c.platform;
  }
}

TEST(ServiceHandler, ForceInstallCreatesDescribesAndStarts) {
  Script s;
  s.exists = false;
  const std::filesystem::path exe = std::filesystem::path("C:/Program Files/QUENZ/Veltrana/zrk.exe");
  ASSERT_TRUE(ForceInstallService(exe, "QuenzVeltrana", connectTo(s)).has_value());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"open", "create", "describe", "start"}));
  ASSERT_TRUE(s.created.has_value());
  EXPECT_EQ(s.created->name, "QuenzVeltrana");
  EXPECT_EQ(s.created->displayName, "QUENZ-Veltrana");
  // Quoted for the blank, with the system's separators.
  EXPECT_EQ(s.created->binaryPath, "\"" + native(exe) + "\"");
  EXPECT_EQ(s.description, "Stellt Dienste zur Verwaltung von tarnovischen Verträgen bereit");
}

TEST(ServiceHandler, ForceInstallFailures) {
  const std::filesystem::path exe = std::filesystem::path("C:/ZRK/zrk.exe");
  struct Case {
    std::string name;
    std::function<void(Script&)> arrange;
    std::string message;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"exists", [](Script&) {}, "QuenzVeltrana-Service existiert bereits", {"open"}},
      {"connect", [](Script& s) { s.connectError = base::Error("Zugriff verweigert"); }, "Zugriff verweigert", {}},
      {"open", [](Script& s) { s.openError = base::Error("open service QuenzVeltrana: Zugriff verweigert"); },
       "open service QuenzVeltrana: Zugriff verweigert", {"open"}},
      {"create",
       [](Script& s) {
         s.exists = false;
         s.createError = base::Error("create service QuenzVeltrana: marked for deletion");
       },
       "Konnte QuenzVeltrana-Service nicht installieren: create service QuenzVeltrana: marked for deletion",
       {"open", "create"}},
      {"describe",
       [](Script& s) {
         s.exists = false;
         s.describeError = base::Error("set description of QuenzVeltrana: invalid");
       },
       "Konnte QuenzVeltrana-Service nicht installieren: set description of QuenzVeltrana: invalid",
       {"open", "create", "describe", "delete"}},
      {"start",
       [](Script& s) {
         s.exists = false;
         s.startError = base::Error("start QuenzVeltrana: file not found");
       },
       "Kann QuenzVeltrana-Service nicht automatisch starten: start QuenzVeltrana: file not found | Datei: " +
           native(exe),
       {"open", "create", "describe", "start"}},
  };
  for (const Case& c : cases) {
    Script s;
    c.arrange(s);
    auto result = ForceInstallService(exe, "QuenzVeltrana", connectTo(s));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text(), c.message) << c.name;
    EXPECT_EQ(s.calls, c.calls) << c.name;
  }
}

TEST(ServiceHandler, ExistingServiceIsReportedAsExist) {
  Script s;
  auto result = ForceInstallService("C:/zrk.exe", "QuenzVeltrana", connectTo(s));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::is(result.error(), base::Kind::Exist));
}

TEST(ServiceHandler, UninstallIgnoresTheStopOutcomeAndDeletes) {
  Script s;
  s.stopAnswer = base::fail(base::Error("stop QuenzVeltrana: The service has not been started"));
  ASSERT_TRUE(UninstallService("QuenzVeltrana", connectTo(s)).has_value());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"open", "stop", "delete"}));

  Script missing;
  missing.exists = false;
  auto result = UninstallService("QuenzVeltrana", connectTo(missing));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "open service: does not exist");
}

TEST(ServiceHandler, StartAndStopMessages) {
  struct Case {
    std::string name;
    std::function<void(Script&)> arrange;
    bool stop;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"start: connect", [](Script& s) { s.connectError = base::Error("kein Zugriff"); }, false,
       "Konnte nicht zum Servicemanager verbinden: kein Zugriff"},
      {"start: open", [](Script& s) { s.exists = false; }, false,
       "Konnte QuenzVeltrana-Service nicht öffnen: open service: does not exist"},
      {"start: start", [](Script& s) { s.startError = base::Error("already running"); }, false,
       "Konnte QuenzVeltrana-Service nicht starten: already running"},
      {"stop: connect", [](Script& s) { s.connectError = base::Error("kein Zugriff"); }, true,
       "Konnte nicht zum Servicemanager verbinden: kein Zugriff"},
      {"stop: open", [](Script& s) { s.exists = false; }, true,
       "Konnte QuenzVeltrana-Service nicht öffnen: open service: does not exist"},
      {"stop: stopped already",
       [](Script& s) { s.stopAnswer = base::fail(base::Error("The service has not been started")); }, true,
       "Konnte QuenzVeltrana-Service nicht stoppen: The service has not been started"},
      {"stop: query",
       [](Script& s) { s.statuses = {base::fail(base::Error("query status of QuenzVeltrana: gone"))}; }, true,
       "could not retrieve service status: query status of QuenzVeltrana: gone"},
  };
  for (const Case& c : cases) {
    Script s;
    c.arrange(s);
    FakeClock clock;
    auto result = c.stop ? StopService("QuenzVeltrana", connectTo(s), clock.wait())
                         : StartService("QuenzVeltrana", connectTo(s));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().text(), c.message) << c.name;
  }
}

TEST(ServiceHandler, StopPollsEvery300msUntilStopped) {
  Script s;
  s.statuses = {Status{State::StopPending}, Status{State::StopPending}, Status{State::Stopped}};
  FakeClock clock;
  ASSERT_TRUE(StopService("QuenzVeltrana", connectTo(s), clock.wait()).has_value());
  EXPECT_EQ(clock.pauses, 3);
  EXPECT_EQ(clock.now.time_since_epoch(), std::chrono::milliseconds(900));

  // A service that reports stopped with the control itself is not queried at all.
  Script immediate;
  immediate.stopAnswer = Status{State::Stopped};
  FakeClock untouched;
  ASSERT_TRUE(StopService("QuenzVeltrana", connectTo(immediate), untouched.wait()).has_value());
  EXPECT_EQ(untouched.pauses, 0);
}

TEST(ServiceHandler, AServiceThatNeeds31SecondsToStopTimesOut) {
  Script s;
  s.statuses = {Status{State::StopPending}};
  FakeClock clock;
  auto result = StopService("QuenzVeltrana", connectTo(s), clock.wait());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "timeout waiting for service to go to state=1");
  EXPECT_TRUE(base::is(result.error(), base::Kind::DeadlineExceeded));
  // Polls until the 30 s have passed, and not longer than one interval beyond.
  EXPECT_GT(clock.now.time_since_epoch(), std::chrono::seconds(30));
  EXPECT_LE(clock.now.time_since_epoch(), std::chrono::milliseconds(30'300));

  // The same service stopping just before the deadline succeeds.
  Script late;
  late.statuses.assign(99, Status{State::StopPending});
  late.statuses.push_back(Status{State::Stopped});
  FakeClock lateClock;
  EXPECT_TRUE(StopService("QuenzVeltrana", connectTo(late), lateClock.wait()).has_value());
}

// The stop of a removal ends in the stopped state from every state a service can be found in.
TEST(ServiceHandler, StopForRemovalEndsInStoppedFromEveryState) {
  using Statuses = std::deque<base::Result<Status>>;
  struct Case {
    std::string name;
    Statuses statuses;
    std::optional<base::Error> endError;
    std::vector<std::string> calls;
    std::string error;  // empty: success
  };
  const auto pending = [](State state) { return Statuses{Status{state}}; };
  const Case cases[] = {
      {"stopped", pending(State::Stopped), {}, {"open", "query"}, ""},
      {"running", {Status{State::Running}, Status{State::StopPending}, Status{State::Stopped}}, {},
       {"open", "query", "stop", "query", "query"}, ""},
      {"starting, then running",
       {Status{State::StartPending}, Status{State::Running}, Status{State::Stopped}}, {},
       {"open", "query", "query", "stop", "query"}, ""},
      {"stuck while stopping: its process is ended", pending(State::StopPending), {}, {}, ""},
      {"stuck, and its process cannot be ended", pending(State::StopPending), base::Error("Zugriff verweigert"), {},
       "timeout waiting for service to go to state=1: Zugriff verweigert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.statuses = c.statuses;
    s.endError = c.endError;
    FakeClock clock;
    auto stopped = StopServiceForRemoval("QuenzVeltrana", connectTo(s), clock.wait());
    if (c.error.empty()) {
      EXPECT_TRUE(stopped.has_value()) << stopped.error().text();
    } else {
      ASSERT_FALSE(stopped.has_value());
      EXPECT_EQ(stopped.error().text(), c.error);
      EXPECT_TRUE(base::is(stopped.error(), base::Kind::DeadlineExceeded));
    }
    if (!c.calls.empty()) {
      EXPECT_EQ(s.calls, c.calls);
    }
    const bool ended = std::count(s.calls.begin(), s.calls.end(), "end process") > 0;
    EXPECT_EQ(ended, c.statuses.front()->state == State::StopPending);
    // A stuck service gets the full 30 seconds before its process is ended.
    if (ended) {
      EXPECT_GE(clock.now.time_since_epoch(), std::chrono::seconds(30));
    }
  }
  Script missing;
  missing.exists = false;
  EXPECT_TRUE(StopServiceForRemoval("QuenzVeltrana", connectTo(missing)).has_value());
}

TEST(ServiceHandler, RemoveAndWaitEndsOnlyWhenTheNameIsFree) {
  Script s;
  FakeClock clock;
  ASSERT_TRUE(RemoveServiceAndWait("QuenzVeltrana", connectTo(s), clock.wait()).has_value());
  EXPECT_EQ(s.calls, (std::vector<std::string>{"open", "delete", "open"}));

  Script missing;
  missing.exists = false;
  EXPECT_TRUE(RemoveServiceAndWait("QuenzVeltrana", connectTo(missing), clock.wait()).has_value());

  // Marked for deletion already, and held open by another program until the deadline.
  Script held;
  held.removeError = base::Error("delete QuenzVeltrana: The specified service has been marked for deletion",
                                 {base::Kind::Exist});
  FakeClock heldClock;
  auto removed = RemoveServiceAndWait("QuenzVeltrana", connectTo(held), heldClock.wait());
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text(), "der Dienst QuenzVeltrana ist zum Löschen vorgemerkt, aber noch nicht entfernt");
  EXPECT_GE(heldClock.now.time_since_epoch(), std::chrono::seconds(30));

  Script refused;
  refused.removeError = base::Error("delete QuenzVeltrana: Access is denied");
  removed = RemoveServiceAndWait("QuenzVeltrana", connectTo(refused), clock.wait());
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().text(), "delete QuenzVeltrana: Access is denied");
}

TEST(ServiceHandler, ScQueryStates) {
  const std::string block =
      "\r\nSERVICE_NAME: QuenzVeltrana \r\n        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
      "        STATE              : 3  STOP_PENDING \r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
  EXPECT_EQ(ScQueryState(0, block).value(), State::StopPending);
  EXPECT_EQ(ScQueryState(0, "STATE : 4  RUNNING\n").value(), State::Running);
  for (auto [code, output] : {std::pair<int, std::string>{1, ""}, {1060, "[SC] OpenService FAILED 1060:\n"},
                              {36, "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n"}}) {
    auto state = ScQueryState(code, output);
    ASSERT_FALSE(state.has_value()) << output;
    EXPECT_TRUE(base::is(state.error(), base::Kind::NotExist));
  }
  // Neither a state nor "does not exist": the state is unknown.
  for (auto [code, output] : {std::pair<int, std::string>{0, "hello\n"}, {5, "[SC] OpenSCManager FAILED 5:\n"},
                              {0, "STATE : 9  ODD\n"}}) {
    auto state = ScQueryState(code, output);
    ASSERT_FALSE(state.has_value()) << output;
    EXPECT_FALSE(base::is(state.error(), base::Kind::NotExist)) << state.error().text();
  }
  EXPECT_EQ(ScQueryState(0, "hello\n").error().text(), "sc query: die Antwort nennt keinen Zustand: hello");
}

TEST(ServiceHandler, TheExecutableOfAServiceCommandLine) {
  EXPECT_EQ(ExecutableOfCommandLine("\"C:\\Program Files\\ZRK\\zrk.exe\" -x"), "C:\\Program Files\\ZRK\\zrk.exe");
  EXPECT_EQ(ExecutableOfCommandLine("C:\\ZRK\\zrk.exe"), "C:\\ZRK\\zrk.exe");
  EXPECT_EQ(ExecutableOfCommandLine(""), "");
}

TEST(ServiceHandler, ScQueryAnswers) {
  const std::string running =
      "\r\nSERVICE_NAME: QuenzVeltrana \r\n        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
      "        STATE              : 4  RUNNING \r\n                                (STOPPABLE, NOT_PAUSABLE, "
      "ACCEPTS_SHUTDOWN)\r\n        WIN32_EXIT_CODE    : 0  (0x0)\r\n";
  auto withState = [&](std::string_view state) {
    std::string text = running;
    text.replace(text.find("4  RUNNING"), 10, state);
    return text;
  };
  struct Case {
    std::string name;
    int exitCode;
    std::string output;
    std::optional<bool> running;  // none: an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"running", 0, running, true, ""},
      {"stopped", 0, withState("1  STOPPED"), false, ""},
      {"start pending", 0, withState("2  START_PENDING"), false, ""},
      {"stop pending", 0, withState("3  STOP_PENDING"), false, ""},
      {"paused", 0, withState("7  PAUSED"), false, ""},
      {"no state", 0, "", false, ""},
      {"windows: missing", 1060,
       "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an "
       "installed service.\r\n\r\n",
       std::nullopt, "der Service existiert nicht"},
      {"wine: missing", 1, "", std::nullopt, "der Service existiert nicht"},
      {"host: missing (exit status of 8 bits)", 1060 % 256,
       "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\nThe specified service does not exist as an "
       "installed service.\n\n",
       std::nullopt, "der Service existiert nicht"},
      {"access denied", 5, "[SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n", std::nullopt,
       "sc query: exit status 5: [SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied."},
      {"failure without output", 1, "  \r\n", std::nullopt, "der Service existiert nicht"},
      {"other failure without output", 2, "", std::nullopt, "sc query: exit status 2"},
  };
  for (const Case& c : cases) {
    auto answer = InterpretScQuery(c.exitCode, c.output);
    if (c.running) {
      ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
      EXPECT_EQ(*answer, *c.running) << c.name;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.name;
      EXPECT_EQ(answer.error().text(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(base::is(InterpretScQuery(1, "").error(), base::Kind::NotExist));
}

TEST(ServiceHandler, IsServiceRunningAsksScQueryWithTheName) {
  std::vector<std::string> seen;
  auto answer = IsServiceRunning("QuenzVeltrana", [&](std::span<const std::string> args) {
    seen.assign(args.begin(), args.end());
    return base::Result<platform::process::Output>(platform::process::Output{0, "STATE : 4 RUNNING"});
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"query", "QuenzVeltrana"}));
  EXPECT_TRUE(answer.value());

  auto failed = IsServiceRunning("QuenzVeltrana", [](std::span<const std::string>) {
    return base::Result<platform::process::Output>(base::fail(base::Error("start sc: not found")));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "start sc: not found");
}

}  // namespace
}  // namespace zrk::service
