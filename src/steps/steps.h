#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "console/message_handler.h"

namespace zrk::steps {

// What a step returns: 0 and no error on success; a critical failure carries its own
// non-zero code; a Warning (see below) lets the run go on and its code is ignored.
struct Outcome {
  int code = 0;
  std::optional<base::Error> error;
};

inline Outcome ok() { return {}; }
inline Outcome failed(int code, base::Error error) { return {code, std::move(error)}; }

using StepFunction = std::function<Outcome(const base::Context&)>;

// An ordered, named list of steps run once by Do(). Output goes through `MH`.
class Steps {
 public:
  Steps(bool silent, std::shared_ptr<console::MessageHandler> mh);

  // Appends a step. Calling it while Do() runs stops the process with
  // "must not call Add() after Do()".
  void Add(StepFunction step, std::string name);
  // Runs the steps in order. An empty list gives (-1, "keine Schritte gefunden") and prints
  // nothing. Otherwise prints "Starte <runName>..." and shows a bar over all steps; before
  // step n it checks `ctx` (cancelled: the bar stops, (1, ctx's error), the step does not run),
  // titles the bar "Schritt n: <name>" and advances it. Then:
  //   no error:  success "Schritt n: <name> war erfolgreich";
  //   a Warning: warning "Schritt n: <name> war nicht erfolgreich (kein kritischer Fehler):\n<text>",
  //              and the run goes on (the step's code is ignored);
  //   otherwise: the bar stops, error "Schritt n: <name> war nicht erfolgreich: <text>", and the
  //              run ends with (the step's code, that text wrapping the step's error); with
  //              code 1 when the error is the cancellation of `ctx` (the step gave up on it).
  // After the last step the bar stops: (0, no error). The bar is stopped on every way out.
  std::pair<int, std::optional<base::Error>> Do(const base::Context& ctx, std::string_view runName);

  bool silent() const { return silent_; }
  // The name of the step whose failure ended the last Do(); none when no step failed.
  const std::optional<std::string>& failedStep() const { return failedStep_; }
  std::size_t size() const { return steps_.size(); }
  // The names of the steps in the order they run.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& step : steps_) result.push_back(step.name);
    return result;
  }

 private:
  struct Step {
    StepFunction function;
    std::string name;
  };
  bool silent_;
  std::shared_ptr<console::MessageHandler> MH;
  std::vector<Step> steps_;
  std::atomic<bool> started_{false};
  std::optional<std::string> failedStep_;
};

// A Warning holds one inner error; its text is the inner text and it is tagged
// base::Kind::Warning, so a Warning wrapped inside other errors still counts as one.
base::Error NewWarning(std::optional<base::Error> inner = std::nullopt);
// Adds `next` to the Warning `warning`: replaces an empty inner error, else joins the texts
// with a line break, keeping the old error as the cause.
void AppendError(base::Error& warning, const base::Error& next);

}  // namespace zrk::steps
