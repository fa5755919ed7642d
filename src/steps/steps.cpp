/*
 * Runs named steps in order and reports each outcome through the message handler. Do() checks the
 * context before a step, then sorts what the step returns into success, warning, cancellation or
 * failure; the last two end the run. The step's error decides this, not its code. Warnings are
 * errors that carry a tag, built and extended by the two functions at the end.
 */
#include "steps/steps.h"

#include <cstdlib>
#include <iostream>

namespace zrk::steps {
namespace {

// Runs `action` when the scope ends, however it ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  // A copy would run the action a second time.
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F action_;
};

}  // namespace

Steps::Steps(bool silent, std::shared_ptr<console::MessageHandler> mh) : silent_(silent), MH(std::move(mh)) {}

void Steps::Add(StepFunction step, std::string name) {
  if (started_.load()) {
    // A programming error: the list must be complete before it runs.
    std::cerr << "must not call Add() after Do()" << std::endl;
    std::abort();
  }
  steps_.push_back(Step{std::move(step), std::move(name)});
}

std::pair<int, std::optional<base::Error>> Steps::Do(const base::Context& ctx, std::string_view runName) {
  // While this is set, Add() aborts: growing steps_ from inside a step could move its elements and
  // leave the loop's reference `step` dangling.
  started_.store(true);
  ScopeExit clearStarted([this] { started_.store(false); });

  failedStep_.reset();
  if (steps_.empty()) return {-1, base::Error("keine Schritte gefunden")};

  MH->UnstyledConsoleLinef("Starte {}...", runName);
  MH->StartProgressbarPrinter(steps_.size(), "");
  bool barActive = true;
  // The flag lets the loop stop the bar early, before a final message is printed, without a second
  // stop when the scope ends.
  auto stopBar = [&] {
    if (barActive) MH->StopProgressbarPrinter();
    barActive = false;
  };
  ScopeExit stopBarOnEveryExit(stopBar);

  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const std::size_t number = i + 1;
    const Step& step = steps_[i];
    if (ctx.done()) {
      stopBar();
      return {1, ctx.err().value_or(base::Error(std::string(base::kCancelledText), {base::Kind::Cancelled}))};
    }
    MH->ProgressbarPrinterUpdateTitle(fmt::format("Schritt {}: {}", number, step.name));
    MH->ProgressbarPrinterIncrement();

    Outcome outcome = step.function(ctx);
    if (!outcome.error) {
      MH->SuccessMessagef("Schritt {}: {} war erfolgreich", number, step.name);
      continue;
    }
    const base::Error& err = *outcome.error;
    if (base::isWarning(err)) {
      MH->WarningMessagef("Schritt {}: {} war nicht erfolgreich (kein kritischer Fehler):\n{}", number, step.name,
                          err.text());
      continue;
    }
    stopBar();
    // Also set when the step gave up on a cancellation, but not when the check before a step ended
    // the run.
    failedStep_ = step.name;
    // A step that gave up because the run was cancelled (an interrupt that came after the
    // check above) ends the run as a cancellation, not as the step's failure.
    if (ctx.done() && base::is(err, base::Kind::Cancelled)) {
      const std::string text = fmt::format("Schritt {}: {} {}", number, step.name, base::kCancelledText);
      MH->InfoMessage(text);
      return {1, base::wrapAs(text, err)};
    }
    MH->ErrorMessagef("Schritt {}: {} war nicht erfolgreich: {}", number, step.name, err.text());
    return {outcome.code,
            base::wrapAs(fmt::format("Schritt {}: {} war nicht erfolgreich: {}", number, step.name, err.text()), err)};
  }
  stopBar();
  return {0, std::nullopt};
}

base::Error NewWarning(std::optional<base::Error> inner) {
  base::Error held = inner ? std::move(*inner) : base::Error("");
  // Copied out first, because `held` is moved into the new error on the next line.
  std::string text = held.text();
  base::Error warning = base::wrapAs(std::move(text), std::move(held));
  warning.tag(base::Kind::Warning);
  return warning;
}

void AppendError(base::Error& warning, const base::Error& next) {
  const base::Error held = warning.cause() ? *warning.cause() : base::Error(warning.text());
  if (held.text().empty()) {
    warning = NewWarning(next);
    return;
  }
  // Only the text of `next` goes in; the cause chain follows the older error, so "a" and then "b"
  // gives "a\nb" with "a" below it.
  warning = NewWarning(base::wrapAs(fmt::format("{}\n{}", held.text(), next.text()), held));
}

}  // namespace zrk::steps
