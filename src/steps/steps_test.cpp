/*
 * Checks the step runner and its warnings. A recording handler turns the runner's console calls
 * into lines, so a table of runs can compare the exact order of output as well as the result and
 * the steps that ran. Single tests then cover cancellation at different moments, the ban on adding
 * steps during a run, and the real plain handler's two streams. The last tests follow the text,
 * kinds and causes of warnings as errors are appended.
 */
#include "steps/steps.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console/console.h"
#include "console/test_message_handler.h"

namespace zrk::steps {
namespace {

using ::testing::ElementsAreArray;

// Records every call on the handler as one readable line.
class RecordingHandler : public console::testing::RecordingHandlerBase {
 public:
  std::vector<std::string> calls;

 private:
  // Calls without text leave just their kind, such as "increment"; others read like "title:
  // Schritt 1: Eins".
  void record(std::string_view kind, std::string_view text) override {
    calls.push_back(text.empty() ? std::string(kind) : fmt::format("{}: {}", kind, text));
  }
};

// What a fake step is called and what it returns. Code and error are set independently, so a case
// can pair a warning with code 105 or an error with code 0.
struct StepSpec {
  std::string name;
  int code;
  std::optional<base::Error> error;
};

// One run and all it should leave behind. `ran` lists the steps whose function was entered,
// `calls` the handler's lines; an empty `error` means that Do() must return none.
struct RunCase {
  std::string label;
  std::vector<StepSpec> steps;
  bool cancelFirst;
  int code;
  std::optional<std::string> error;
  std::vector<std::string> ran;
  std::vector<std::string> calls;
};

class StepsRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(StepsRunTest, RunsInOrderAndReports) {
  const auto& c = GetParam();
  auto mh = std::make_shared<RecordingHandler>();
  Steps steps(false, mh);
  std::vector<std::string> ran;
  for (const auto& spec : c.steps) {
    // The step keeps its own copy of `spec` but writes to the test's `ran`, which therefore has to
    // outlive the run.
    steps.Add(
        [&ran, spec](const base::Context&) {
          ran.push_back(spec.name);
          return Outcome{spec.code, spec.error};
        },
        spec.name);
  }
  base::Context ctx;
  if (c.cancelFirst) ctx.cancel();
  auto [code, err] = steps.Do(ctx, "Installation");
  EXPECT_EQ(code, c.code);
  // Reduced to the text, since the table holds expected errors as strings; kinds and causes are
  // checked in the tests further down.
  EXPECT_EQ(err ? std::optional<std::string>(err->text()) : std::nullopt, c.error);
  EXPECT_EQ(ran, c.ran);
  // Compares the whole sequence, so it also holds the runner to stopping the bar once and before
  // the error message.
  EXPECT_THAT(mh->calls, ElementsAreArray(c.calls));
}

// The warning tag sits one level down here, and the text becomes "beim Kopieren: Datei fehlt".
base::Error wrappedWarning() { return base::wrap("beim Kopieren", NewWarning(base::Error("Datei fehlt"))); }

// Each label becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. CodeZeroWithError shows that an error ends the run even with code 0: "Zwei" never
// starts and Do() returns 0 together with the error. EmptyList expects no handler calls at all,
// while CancelledBeforeFirstStep still sees the start line and the bar.
INSTANTIATE_TEST_SUITE_P(
    Runs, StepsRunTest,
    ::testing::Values(
        RunCase{"AllSucceed",
                {{"Eins", 0, std::nullopt}, {"Zwei", 0, std::nullopt}},
                false, 0, std::nullopt, {"Eins", "Zwei"},
                {"line: Starte Installation...", "startBar: 2 ''", "title: Schritt 1: Eins", "increment",
                 "success: Schritt 1: Eins war erfolgreich", "title: Schritt 2: Zwei", "increment",
                 "success: Schritt 2: Zwei war erfolgreich", "stopBar"}},
        RunCase{"WarningWithCodeGoesOn",
                {{"Eins", 105, NewWarning(base::Error("Port belegt"))}, {"Zwei", 0, std::nullopt}},
                false, 0, std::nullopt, {"Eins", "Zwei"},
                {"line: Starte Installation...", "startBar: 2 ''", "title: Schritt 1: Eins", "increment",
                 "warning: Schritt 1: Eins war nicht erfolgreich (kein kritischer Fehler):\nPort belegt",
                 "title: Schritt 2: Zwei", "increment", "success: Schritt 2: Zwei war erfolgreich", "stopBar"}},
        RunCase{"WrappedWarningGoesOn",
                {{"Eins", 17, wrappedWarning()}},
                false, 0, std::nullopt, {"Eins"},
                {"line: Starte Installation...", "startBar: 1 ''", "title: Schritt 1: Eins", "increment",
                 "warning: Schritt 1: Eins war nicht erfolgreich (kein kritischer Fehler):\nbeim Kopieren: Datei fehlt",
                 "stopBar"}},
        RunCase{"ErrorStopsWithItsCode",
                {{"Eins", 0, std::nullopt}, {"Zwei", 205, base::Error("Signatur ungültig")}, {"Drei", 0, std::nullopt}},
                false, 205, "Schritt 2: Zwei war nicht erfolgreich: Signatur ungültig", {"Eins", "Zwei"},
                {"line: Starte Installation...", "startBar: 3 ''", "title: Schritt 1: Eins", "increment",
                 "success: Schritt 1: Eins war erfolgreich", "title: Schritt 2: Zwei", "increment", "stopBar",
                 "error: Schritt 2: Zwei war nicht erfolgreich: Signatur ungültig"}},
        RunCase{"CodeZeroWithError",
                {{"Eins", 0, base::Error("kaputt")}, {"Zwei", 0, std::nullopt}},
                false, 0, "Schritt 1: Eins war nicht erfolgreich: kaputt", {"Eins"},
                {"line: Starte Installation...", "startBar: 2 ''", "title: Schritt 1: Eins", "increment", "stopBar",
                 "error: Schritt 1: Eins war nicht erfolgreich: kaputt"}},
        RunCase{"EmptyList", {}, false, -1, "keine Schritte gefunden", {}, {}},
        RunCase{"CancelledBeforeFirstStep",
                {{"Eins", 0, std::nullopt}},
                true, 1, "vom Benutzer abgebrochen", {},
                {"line: Starte Installation...", "startBar: 1 ''", "stopBar"}}),
    [](const auto& info) { return info.param.label; });

TEST(Steps, ErrorKeepsTheStepErrorAsCause) {
  auto mh = std::make_shared<RecordingHandler>();
  Steps steps(true, mh);
  steps.Add([](const base::Context&) { return failed(704, base::Error("Dienst fehlt", {base::Kind::NotExist})); },
            "Dienst");
  auto [code, err] = steps.Do(base::Context(), "x");
  EXPECT_EQ(code, 704);
  ASSERT_TRUE(err);
  // The kind was set on the step's own error and must still be found through the text wrapped
  // around it.
  EXPECT_TRUE(base::is(*err, base::Kind::NotExist));
  ASSERT_NE(err->cause(), nullptr);
  EXPECT_EQ(err->cause()->text(), "Dienst fehlt");
}

TEST(Steps, CancellationBetweenStepsStopsTheRun) {
  auto mh = std::make_shared<RecordingHandler>();
  Steps steps(false, mh);
  base::Context ctx;
  int ranSecond = 0;
  // The step cancels the context but succeeds, so it is the check before step 2 that ends the run.
  steps.Add([&](const base::Context& c) { c.cancel(); return ok(); }, "Eins");
  steps.Add([&](const base::Context&) { ++ranSecond; return ok(); }, "Zwei");
  auto [code, err] = steps.Do(ctx, "x");
  EXPECT_EQ(code, 1);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::is(*err, base::Kind::Cancelled));
  EXPECT_EQ(ranSecond, 0);
  // This way out prints no message of its own after the bar has stopped.
  EXPECT_EQ(mh->calls.back(), "stopBar");
}

// An interrupt that arrives after the check between steps is noticed by the running step (a
// retry checks before each attempt): the run still ends as cancelled, not with the step's code.
TEST(Steps, AStepThatGivesUpOnTheCancellationEndsTheRunAsCancelled) {
  auto mh = std::make_shared<RecordingHandler>();
  Steps steps(false, mh);
  base::Context ctx;
  steps.Add([](const base::Context& c) {
    c.cancel();
    // The context has just been cancelled, so its error is there to be wrapped. Code 605 must not
    // reach the caller, who gets 1 instead.
    return failed(605, base::wrap("Der Installationsordner wird nicht geleert", *c.err()));
  }, "Eins");
  auto [code, err] = steps.Do(ctx, "x");
  EXPECT_EQ(code, 1);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::is(*err, base::Kind::Cancelled));
  // Told as the user's cancellation, not as the step's failure with the token's text.
  EXPECT_EQ(err->text(), "Schritt 1: Eins vom Benutzer abgebrochen");
  EXPECT_EQ(mh->calls.back(), "info: Schritt 1: Eins vom Benutzer abgebrochen");
}

// A step's own time-out is its failure, and so is a cancelled error while the run goes on.
TEST(Steps, AStepsOwnDeadlineOrCancelledErrorKeepsItsCode) {
  // The context is never cancelled here, so even an error of kind Cancelled counts as an ordinary
  // failure and 605 comes back.
  for (auto kind : {base::Kind::DeadlineExceeded, base::Kind::Cancelled}) {
    auto mh = std::make_shared<RecordingHandler>();
    Steps steps(false, mh);
    steps.Add([kind](const base::Context&) { return failed(605, base::Error("abgelaufen", {kind})); }, "Eins");
    EXPECT_EQ(steps.Do(base::Context(), "x").first, 605);
  }
}

TEST(Steps, RunsThroughTheRealPlainHandler) {
  std::ostringstream out, err;
  // Success and start lines are expected on the first stream, the failure on the second. Both are
  // compared in full, so a trace of the progress bar in either would fail the test.
  Steps steps(true, console::NewPlain(out, err, nullptr));
  steps.Add([](const base::Context&) { return ok(); }, "Vorbereitung");
  steps.Add([](const base::Context&) { return failed(601, base::Error("Ordner fehlt")); }, "Ordner");
  auto [code, e] = steps.Do(base::Context(), "Deinstallation");
  EXPECT_EQ(code, 601);
  EXPECT_EQ(out.str(), "Starte Deinstallation...\nSchritt 1: Vorbereitung war erfolgreich\n");
  EXPECT_EQ(err.str(), "Schritt 2: Ordner war nicht erfolgreich: Ordner fehlt\n");
}

TEST(StepsDeathTest, AddDuringDoAborts) {
  // The threadsafe style runs the test binary afresh for the dying statement instead of continuing
  // straight from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto mh = std::make_shared<RecordingHandler>();
        Steps steps(false, mh);
        steps.Add([&steps](const base::Context&) {
          // Runs while Do() is still in its loop, so the process must abort here and print the
          // message matched below.
          steps.Add([](const base::Context&) { return ok(); }, "spät");
          return ok();
        }, "Eins");
        steps.Do(base::Context(), "x");
      },
      "must not call Add\\(\\) after Do\\(\\)");
}

TEST(Steps, AddAfterDoReturnedIsAllowed) {
  auto mh = std::make_shared<RecordingHandler>();
  Steps steps(false, mh);
  steps.Add([](const base::Context&) { return ok(); }, "Eins");
  steps.Do(base::Context(), "x");
  // Do() clears its running mark when it returns; if it did not, this call would abort the test
  // program.
  steps.Add([](const base::Context&) { return ok(); }, "Zwei");
  EXPECT_EQ(steps.size(), 2u);
}

TEST(Warning, TextCauseAndKind) {
  const auto w = NewWarning(base::Error("Port belegt", {base::Kind::Network}));
  EXPECT_EQ(w.text(), "Port belegt");
  EXPECT_TRUE(base::isWarning(w));
  // Network belongs to the inner error and is found through the cause. The reverse does not hold:
  // the cause itself is no warning, because the tag is put on the outer error alone.
  EXPECT_TRUE(base::is(w, base::Kind::Network));
  ASSERT_NE(w.cause(), nullptr);
  EXPECT_EQ(w.cause()->text(), "Port belegt");
  EXPECT_FALSE(base::isWarning(*w.cause()));
  EXPECT_TRUE(base::isWarning(base::wrap("außen", base::wrap("mitte", w))));
  EXPECT_FALSE(base::isWarning(base::Error("Port belegt")));

  // With nothing given, the inner error has an empty text, which AppendError takes as a place to
  // fill.
  const auto empty = NewWarning();
  EXPECT_EQ(empty.text(), "");
  EXPECT_TRUE(base::isWarning(empty));
}

TEST(Warning, AppendErrorJoinsTexts) {
  auto w = NewWarning();
  // Replaces the empty inner error, so the text starts without a line break.
  AppendError(w, base::Error("erstens"));
  EXPECT_EQ(w.text(), "erstens");
  AppendError(w, base::Error("zweitens", {base::Kind::Io}));
  EXPECT_EQ(w.text(), "erstens\nzweitens");
  AppendError(w, base::Error("drittens"));
  EXPECT_EQ(w.text(), "erstens\nzweitens\ndrittens");
  EXPECT_TRUE(base::isWarning(w));
  // The earlier problems stay reachable as causes.
  ASSERT_NE(w.cause(), nullptr);
  // The first cause is the joined error with all three texts; the one below it is the state before
  // "drittens" was added.
  ASSERT_NE(w.cause()->cause(), nullptr);
  EXPECT_EQ(w.cause()->cause()->text(), "erstens\nzweitens");

  // A warning that begins with a text is joined at the first append, not replaced.
  auto given = NewWarning(base::Error("zuerst"));
  AppendError(given, base::Error("danach"));
  EXPECT_EQ(given.text(), "zuerst\ndanach");
}

}  // namespace
}  // namespace zrk::steps
