/*
 * Styles each message and sends it through a single LiveLine, which also owns the spinner and the
 * bar, so messages for either stream take turns with the redraws. Prefixed messages and errors go
 * to the log entry first, when there is one; headers and unstyled lines go to the console only.
 * The bar's title is kept here as well, so that progress texts can be appended to it.
 */
#include "console/console.h"
#include "console/live_line.h"
#include "console/style.h"
#include "console/user_value.h"

namespace zrk::console {
namespace {

// The pretty variant for interactive runs: prefixed, coloured lines, the header banner and
// the spinner and progress bar on the last console line.
class PrettyHandler : public MessageHandler {
 public:
  // The live line is drawn on `out` only; messages for `err` still pass through live_.print, which
  // clears that line before they are written.
  PrettyHandler(std::ostream& out, std::ostream& err, std::shared_ptr<logging::Entry> entry, PrettyOptions options)
      : out_(out),
        err_(err),
        entry_(std::move(entry)),
        width_(options.width),
        styledErr_(options.styledErr),
        live_(out, options.width, options.refresh) {}

  // ErrorMessage has stored the text before this runs. Without styledErr_ the error stream gets
  // the bare text and a line end, and the logging that prefixed() would do happens here.
  void PrintError(std::string_view text) override {
    if (styledErr_) return prefixed(logging::Level::Error, err_, kErrorStyle, text);
    if (entry_) entry_->log(logging::Level::Error, text);
    live_.print(err_, std::string(text) + "\n");
  }
  void InfoEmptyMessage(std::string_view text) override { prefixed(logging::Level::Info, out_, kBlankStyle, text); }
  void InfoMessage(std::string_view text) override { prefixed(logging::Level::Info, out_, kInfoStyle, text); }
  void InputMessage(std::string_view text) override { prefixed(logging::Level::Info, out_, kInputStyle, text); }
  void PrintPrettyHeader(std::string_view text) override {
    // The banner is at least width_ columns wide, so centredBlock adds no indent to it.
    live_.print(out_, centredBlock(headerBanner(text, width_), width_));
  }
  void PrintUnstyledHeader(std::string_view text) override { live_.print(out_, centredBlock(text, width_)); }
  void ProgressbarPrinterIncrement() override { live_.incrementBar(); }
  void ProgressbarPrinterUpdateTitle(std::string_view title) override {
    barTitle_ = title;
    live_.setBarTitle(barTitle_);
  }
  void ProgressbarPrinterUpdateProgress(std::string_view progress) override {
    // Starts from barTitle_ and leaves it unchanged, so progress texts replace each other: with
    // the title "Copy", "38 %" and then "39 %" end as "Copy  39 %".
    live_.setBarTitle(barTitle_ + "  " + std::string(progress));
  }
  std::string ColorCyan(std::string_view text) override { return sgr({36}, text); }
  std::string ColorMagenta(std::string_view text) override { return sgr({35}, text); }
  std::string ColorYellow(std::string_view text) override { return sgr({33}, text); }
  void StartProgressbarPrinter(std::size_t total, std::string_view title) override {
    live_.startBar(total, std::string(title));
  }
  void StartSpinner(std::string_view text) override { live_.startSpinner(std::string(text)); }
  void StopProgressbarPrinter() override { live_.stopBar(); }
  void StopSpinner() override { live_.stopSpinner(); }
  void SuccessMessage(std::string_view text) override { prefixed(logging::Level::Info, out_, kSuccessStyle, text); }
  void UnstyledConsoleLine(std::string_view text) override { live_.print(out_, std::string(text) + "\n"); }
  void UserValueMessage(std::string_view format, std::string_view defaultValue, std::string_view value) override {
    // Coloured even when empty, so an empty answer still shows as the default.
    const std::string shown = fmt::format("\x1b[{}m{}{}", value == defaultValue ? 33 : 94, value, kReset);
    // The coloured value ends in kReset, after which sgr opens the message colour again, so text
    // following the value keeps the info style.
    prefixed(logging::Level::Info, out_, kInfoStyle, fillUserValue(format, shown));
  }
  void WarningMessage(std::string_view text) override { prefixed(logging::Level::Warning, out_, kWarningStyle, text); }

 private:
  void prefixed(logging::Level level, std::ostream& target, const PrefixStyle& style, std::string_view text) {
    // The log receives the text without the prefix block; a null entry_ turns logging off.
    if (entry_) entry_->log(level, text);
    live_.print(target, prefixedLine(style, text));
  }

  std::ostream& out_;
  std::ostream& err_;
  std::shared_ptr<logging::Entry> entry_;
  const std::size_t width_;
  const bool styledErr_;
  LiveLine live_;
  std::string barTitle_;  // the title last set, which a progress text follows
};

}  // namespace

// Both streams are held by reference and must outlive the handler: its destruction erases a line
// still shown on `out` and joins the redraw thread.
std::shared_ptr<MessageHandler> NewPretty(std::ostream& out, std::ostream& err, std::shared_ptr<logging::Entry> entry,
                                          PrettyOptions options) {
  return std::make_shared<PrettyHandler>(out, err, std::move(entry), options);
}

}  // namespace zrk::console
