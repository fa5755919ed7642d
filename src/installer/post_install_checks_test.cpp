// The checks after an installation over scripted probes: which endpoints are probed how,
// and what the user is told; and the real probes against the demo suite's zrk.exe.

#include "installer/post_install_checks.h"

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "installer/test_installation.h"
#include "platform/process.h"
#include "platform/tcp_listener.h"

namespace zrk::installer {
namespace {

using namespace std::chrono_literals;
using testing::Message;

// Fixture with scripted probes. A test sets `open`, `reachableHosts` and `testPortAnswer` to
// choose what the network answers, calls a check, then compares the recorded calls and the
// messages kept by `mh`. `probes.isPubliclyAvailable` is left empty here, so a test that expects
// the public question to be asked has to assign it first.
class PostInstallChecksTest : public testing::InstallationTest {
 protected:
  // The lambdas capture `this` and read the fixture's members at call time, so a test may change
  // the answers after construction.
  PostInstallChecksTest() {
    config::AddDefaultServiceMetaInfos(inst->ShellConfiguration);
    inst->Args.ExecuteSuccessChecks = true;
    inst->Args.Silent = true;
    // The retry clock is simulated: sleeping only moves `now` forward. The 15 s of rounds
    // therefore pass without real waiting, and the time used can be read from `now`.
    probes.timing.now = [this] { return now; };
    probes.timing.sleep = [this](std::chrono::milliseconds pause) { now += pause; };
    probes.probe = [this](connectivity::PortNumber port, const std::string&, bool tls) -> base::Result<bool> {
      // Recorded before the answer is chosen, so refused attempts and repeated rounds appear in
      // `probed` too.
      probed.emplace_back(port, tls);
      if (open.contains(port)) return true;
      return base::failf("connection refused");
    };
    probes.dialDirect = [this](std::string_view host, connectivity::PortNumber port, std::chrono::milliseconds timeout) {
      // Checked on each dial: HTTPS port 443, and kPostInstallDialTimeout (5 s) passed on as 5000
      // ms.
      EXPECT_EQ(port, 443);
      EXPECT_EQ(timeout, 5000ms);
      dialled.emplace_back(host);
      return reachableHosts.contains(std::string(host));
    };
    probes.testPort = [this](std::string_view host, connectivity::PortNumber port) {
      tested.push_back(fmt::format("{}:{}", host, port));
      return testPortAnswer;
    };
    probes.trackEvent = [this](const std::string& name, const std::map<std::string, std::string>& fields) {
      events.emplace_back(name, fields);
    };
  }

  // Copies the port numbers as they are at the moment of the call; ports changed in the
  // configuration afterwards are not open.
  void openAllLocalPorts() {
    const auto& c = inst->ShellConfiguration;
    open = {c.FrontendPort, c.FrontendTLSPort, c.BackendPort};
    for (const auto& m : c.ServiceMetaInfos) open.insert(m.Port);
  }

  std::vector<Message> outcome() const { return mh->messages; }

  PostInstallProbes probes;
  // Starts at the clock's zero point, so the difference from a default time_point is the total
  // time slept.
  std::chrono::steady_clock::time_point now{};
  std::set<connectivity::PortNumber> open;
  std::vector<std::pair<connectivity::PortNumber, bool>> probed;
  // Empty unless a test fills it, which makes each remote host unreachable by default.
  std::set<std::string> reachableHosts;
  std::vector<std::string> dialled;
  std::vector<std::string> tested;
  bool testPortAnswer = true;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
};

TEST_F(PostInstallChecksTest, AllLocalEndpointsAnswer) {
  openAllLocalPorts();
  endPointChecks(*inst, probes);
  EXPECT_EQ(outcome(), (std::vector<Message>{{"line", ""},
                                             {"spinner", "Prüfe Erreichbarkeit der ZRK Endpunkte..."},
                                             {"spinner", "stop"},
                                             {"success", "Alle ZRK Endpunkte sind erreichbar"}}));
  // One round: frontend plain, frontend TLS, backend and modules over HTTPS.
  EXPECT_EQ(probed, (std::vector<std::pair<connectivity::PortNumber, bool>>{
                        {22220, false}, {22225, true}, {22230, true}, {22240, true}, {22250, true}, {22260, true}, {22270, true}}));
}

TEST_F(PostInstallChecksTest, ClosedPortsWarnAfterTheBudget) {
  inst->ShellConfiguration.DisableInternalHTTPS = true;
  // Only the two frontend ports answer. The backend (22230) and the four modules (22240 to 22270)
  // stay closed, which gives the five warnings below in configuration order.
  open = {22220, 22225};
  endPointChecks(*inst, probes);
  // Time moves only through the sleeps between rounds, so this shows that the closed ports were
  // retried until the budget was used up, not given up after one refusal.
  EXPECT_GE(now - std::chrono::steady_clock::time_point{}, 15s);
  auto warnings = mh->texts("warning");
  EXPECT_EQ(warnings, (std::vector<std::string>{"Der Backend-Reverseproxy unter dem Port 22230 ist nicht erreichbar.",
                                                "Der KTS-Fachservice unter dem Port 22240 ist nicht erreichbar.",
                                                "Der DRX-Fachservice unter dem Port 22250 ist nicht erreichbar.",
                                                "Der WOT-Fachservice unter dem Port 22260 ist nicht erreichbar.",
                                                "Der GUI-Fachservice unter dem Port 22270 ist nicht erreichbar."}));
  EXPECT_TRUE(mh->texts("success").empty());
  // Without internal HTTPS only the TLS frontend is probed over HTTPS.
  for (auto [port, tls] : probed) EXPECT_EQ(tls, port == 22225) << port;
}

// No host is in `reachableHosts`, so each case ends with warnings and one telemetry event. The
// cases pin how the environment is chosen: a plain production build uses "prod", a test version
// "test", and the setting "true" selects "dev", while "True" with a capital letter is ignored and
// leaves "prod".
TEST_F(PostInstallChecksTest, RemoteEndpointsOfTheEnvironment) {
  struct Case {
    const char* name;
    bool testVersion;
    std::string devSetting;  // "" = not set
    std::string environment;
  };
  for (const Case& c : {Case{"production", false, "", "prod"}, Case{"test version", true, "", "test"},
                        Case{"dev line", true, "true", "dev"}, Case{"only lower-case true", false, "True", "prod"}}) {
    // The fixture is shared by the cases, so what the previous one recorded has to go before the
    // counts and exact lists below can hold.
    mh->messages.clear();
    dialled.clear();
    events.clear();
    inst->IsTestVersion = c.testVersion;
    inst->DevSettings.clear();
    // An unset setting means no entry in the map, not an entry with an empty value.
    if (!c.devSetting.empty()) inst->DevSettings["ZRK_DevAbrechnungsstrecke"] = c.devSetting;
    checkRemoteEndpointReachability(*inst, probes);
    std::vector<std::string> expected;
    for (auto target : {global::target::update, global::target::vrix, global::target::kts}) {
      // The expected names come from the same catalogue as the code under test, so the test holds
      // for whatever hosts the build contains. A target without a host becomes "".
      expected.push_back(global::ResolveHost(target, c.environment).value_or(""));
    }
    std::vector<std::string> expectedDialled;
    // A target without a host must not be dialled, yet it still counts as unreachable: the event
    // below lists it with an empty value.
    for (const auto& host : expected) {
      if (!host.empty()) expectedDialled.push_back(host);
    }
    EXPECT_EQ(dialled, expectedDialled) << c.name;
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, "Post-Install Unerreichbare Endpunkte");
    EXPECT_EQ(events[0].second, (std::map<std::string, std::string>{
                                    {"Update", expected[0]}, {"vRIX", expected[1]}, {"Abrechnungsstrecke", expected[2]}}))
        << c.name;
    // Update is the first target checked, so its warning comes first.
    EXPECT_EQ(mh->texts("warning")[0], fmt::format("Der externe Endpunkt Update konnte nicht erreicht werden ({})", expected[0]));
  }
}

TEST_F(PostInstallChecksTest, AllRemoteEndpointsReachable) {
  for (auto target : {global::target::update, global::target::vrix, global::target::kts}) {
    if (auto host = global::ResolveHost(target, "prod")) reachableHosts.insert(*host);
  }
  // The set holds distinct names, so a missing host or two targets sharing one leave fewer than
  // three, and the test is skipped instead of failing.
  if (reachableHosts.size() < 3) GTEST_SKIP() << "the build's catalogue lacks a production host";
  checkRemoteEndpointReachability(*inst, probes);
  EXPECT_EQ(outcome().back(), (Message{"success", "Alle externen Endpunkte sind erreichbar"}));
  // The telemetry event belongs to failures; a fully reachable environment sends none.
  EXPECT_TRUE(events.empty());
}

// Three answers, three outcomes: false is the wanted state and stays silent, true warns that the
// port is open to the internet, and an error is reported with its text. The second part checks
// that the configuration's test-system flag reaches the question.
TEST_F(PostInstallChecksTest, PublicAvailabilityAnswers) {
  struct Case {
    const char* name;
    base::Result<bool> answer;
    std::vector<std::string> warnings;
  };
  for (Case& c : std::vector<Case>{
           {"not reachable", false, {}},
           {"reachable", true, {"Achtung: Das ZRK ist über das Internet erreichbar! Bitte schließen Sie den Port 22220."}},
           {"503", base::fail(base::Error("expected status codes 200 or 404; got '503'")),
            {"Erreichbarkeitsprüfung des ZRK über das Internet über Port 22220 ist fehlgeschlagen: expected status codes "
             "200 or 404; got '503'"}},
       }) {
    mh->messages.clear();
    // Starts with the opposite of the expected value, so the check after the call also fails when
    // the probe was never asked.
    bool sawTest = true;
    probes.isPubliclyAvailable = [&](const base::Context& ctx, connectivity::PortNumber port, bool isTest,
                                     std::string_view version) {
      // The question must carry a deadline, otherwise an unanswering service could hold up the
      // installer.
      EXPECT_TRUE(ctx.deadline().has_value());
      EXPECT_EQ(port, 22220);
      EXPECT_EQ(version, "2026-4-0108");
      sawTest = isTest;
      return c.answer;
    };
    checkPublicAvailability(*inst, probes);
    EXPECT_EQ(mh->texts("warning"), c.warnings) << c.name;
    EXPECT_FALSE(sawTest);
  }
  inst->ShellConfiguration.IstTestsystem = true;
  bool sawTest = false;
  // The probe has to be replaced before the next call: the one from the loop refers to `c` and
  // `sawTest` of an iteration that is over.
  probes.isPubliclyAvailable = [&](const base::Context&, connectivity::PortNumber, bool isTest, std::string_view) {
    sawTest = isTest;
    return base::Result<bool>(false);
  };
  checkPublicAvailability(*inst, probes);
  EXPECT_TRUE(sawTest);
}

TEST_F(PostInstallChecksTest, TheFullSequence) {
  openAllLocalPorts();
  testPortAnswer = false;
  // With isUnitTest set, executeSuccessChecks returns without doing anything.
  inst->isUnitTest = false;
  executeSuccessChecks(*inst, probes);
  auto host = global::ResolveEndpoint("kts", "prod", "host").value_or("");
  EXPECT_EQ(tested, std::vector<std::string>{host + ":443"});
  auto messages = outcome();
  // Guards the indexing from the end; only the last four messages are compared, as the number
  // before them depends on the remote hosts.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[messages.size() - 4], (Message{"spinner", "Konnektivitätsprüfung..."}));
  // The result is shown while the spinner still runs; its "stop" follows the warning.
  EXPECT_EQ(messages[messages.size() - 3], (Message{"warning", "Konnektivitätsprüfung zum Rechenzentrum fehlgeschlagen!"}));
  EXPECT_EQ(messages[messages.size() - 2], (Message{"spinner", "stop"}));
  EXPECT_EQ(messages.back(), (Message{"info", "Der Link zur Infoseite: http://localhost:22220"}));
  EXPECT_TRUE(mh->shown("success", "Alle ZRK Endpunkte sind erreichbar"));

  // Not after an extract or uninstall run, and never in unit-test runs.
  mh->messages.clear();
  // `isPubliclyAvailable` is empty in this test, so checkPublicAvailability has to return before
  // it calls the probe; calling an empty std::function throws.
  inst->Args.ExecuteSuccessChecks = false;
  executeSuccessChecks(*inst, probes);
  checkPublicAvailability(*inst, probes);
  EXPECT_TRUE(mh->messages.empty());
}

// The installer's own configuration file, with the defaults but free loopback ports, run by
// the demo suite's zrk.exe: every endpoint the checks build from it answers over the scheme
// the checks use (HTTPS on the backend and the modules unless internal HTTPS is off).
TEST_F(PostInstallChecksTest, TheDemoSuiteAnswersEveryEndpointOfTheDefaultConfiguration) {
  for (bool disableInternalHttps : {false, true}) {
    SCOPED_TRACE(disableInternalHttps ? "internal HTTPS off" : "defaults");
    mh->messages.clear();
    auto& config = inst->ShellConfiguration;
    // Starts from a new configuration, so the second run inherits neither the ports nor the HTTPS
    // setting of the first.
    config = config::ShellConfiguration{};
    config::AddDefaultServiceMetaInfos(config);
    config.DisableInternalHTTPS = disableInternalHttps;
    // Each listener stays open until every port is chosen, so no two ports are the same.
    std::vector<std::unique_ptr<platform::TcpListener>> held;
    // Port 0 lets the system pick a free port; the listener is kept in `held` and its real number
    // returned.
    auto freePort = [&] { return held.emplace_back(*platform::listenTcp("127.0.0.1", 0))->port(); };
    config.FrontendPort = freePort();
    config.FrontendTLSPort = freePort();
    config.BackendPort = freePort();
    for (auto& module : config.ServiceMetaInfos) module.Port = freePort();
    // One folder for each run, so the stop file left by the first does not lie beside the second's
    // configuration.
    const auto configFile = dir / (disableInternalHttps ? "plain" : "default") / "zrk_config.json";
    std::filesystem::create_directories(configFile.parent_path());
    ASSERT_TRUE(config.ToFile(configFile).has_value());
    // Gives the ports back just before the suite needs to bind them.
    held.clear();

    const auto stopFile = configFile.parent_path() / "stop";
    const std::vector<std::string> args{"-config", configFile.string(), "-stopfile", stopFile.string()};
    std::optional<base::Result<platform::process::Output>> shellRun;
    // runAndCollect blocks until the process ends, so it runs on its own thread while the checks
    // probe from this one. `shellRun` is written there and read only after the join, so it needs
    // no lock. No ASSERT may stand between here and the join: it would return with the thread
    // still joinable, which terminates the test program.
    std::thread shell([&] {
      shellRun = platform::process::runAndCollect(ZRK_SHELL_EXE, args, base::Context().withTimeout(std::chrono::seconds(60)));
    });
    // The real probe and its real rounds: they also wait for the shell to open its ports.
    PostInstallProbes real = DefaultPostInstallProbes();
    endPointChecks(*inst, real);
    // The existence of this file tells the suite to end, so it has to be created before the join;
    // the 60 s limit covers a suite that does not react.
    std::ofstream(stopFile) << "";
    shell.join();

    EXPECT_EQ(outcome(), (std::vector<Message>{{"line", ""},
                                               {"spinner", "Prüfe Erreichbarkeit der ZRK Endpunkte..."},
                                               {"spinner", "stop"},
                                               {"success", "Alle ZRK Endpunkte sind erreichbar"}}));
    // Two levels: the optional shows that the thread stored a result, the result that the process
    // could be run. Only then is there an exit code to compare.
    ASSERT_TRUE(shellRun && shellRun->has_value()) << (shellRun ? (*shellRun).error().text() : "");
    EXPECT_EQ((*shellRun)->exitCode, 0) << (*shellRun)->text;
  }
}

}  // namespace
}  // namespace zrk::installer
