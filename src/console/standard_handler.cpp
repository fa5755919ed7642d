/*
 * Writes each message as bare text with a line end, and logs it first when a log entry is present.
 * Messages, headers and errors share one path and differ only in level and stream, while unstyled
 * lines skip the log. Spinner and bar calls do nothing, so callers can make them without knowing
 * which variant they hold.
 */
#include "console/console.h"
#include "console/user_value.h"

namespace zrk::console {
namespace {

// The plain variant for silent runs: one text line per message, nothing else.
class StandardHandler : public MessageHandler {
 public:
  StandardHandler(std::ostream& out, std::ostream& err, std::shared_ptr<logging::Entry> entry)
      : out_(out), err_(err), entry_(std::move(entry)) {}

  // The only output that goes to err_; warnings use out_ like the other messages.
  void PrintError(std::string_view text) override { logged(logging::Level::Error, err_, text); }
  void InfoEmptyMessage(std::string_view text) override { logged(logging::Level::Info, out_, text); }
  void InfoMessage(std::string_view text) override { logged(logging::Level::Info, out_, text); }
  void InputMessage(std::string_view text) override { logged(logging::Level::Info, out_, text); }
  void PrintPrettyHeader(std::string_view text) override { logged(logging::Level::Info, out_, text); }
  void PrintUnstyledHeader(std::string_view text) override { logged(logging::Level::Info, out_, text); }
  void ProgressbarPrinterIncrement() override {}
  void ProgressbarPrinterUpdateTitle(std::string_view) override {}
  // The colour functions return the text unchanged, so messages built from their results carry no
  // added escape codes.
  std::string ColorCyan(std::string_view text) override { return std::string(text); }
  std::string ColorMagenta(std::string_view text) override { return std::string(text); }
  std::string ColorYellow(std::string_view text) override { return std::string(text); }
  void StartProgressbarPrinter(std::size_t, std::string_view) override {}
  void StartSpinner(std::string_view) override {}
  void StopProgressbarPrinter() override {}
  void StopSpinner() override {}
  void SuccessMessage(std::string_view text) override { logged(logging::Level::Info, out_, text); }
  void UnstyledConsoleLine(std::string_view text) override { line(out_, text); }
  // The default value is ignored, as it would only decide the colour of the value.
  void UserValueMessage(std::string_view format, std::string_view, std::string_view value) override {
    logged(logging::Level::Info, out_, fillUserValue(format, value));
  }
  void WarningMessage(std::string_view text) override { logged(logging::Level::Warning, out_, text); }

 private:
  void logged(logging::Level level, std::ostream& target, std::string_view text) {
    if (entry_) entry_->log(level, text);
    line(target, text);
  }
  static void line(std::ostream& target, std::string_view text) {
    target << text << '\n';
    // Makes the line appear at once even when the stream is buffered, for example when it leads to
    // a file.
    target.flush();
  }

  std::ostream& out_;
  std::ostream& err_;
  std::shared_ptr<logging::Entry> entry_;
};

}  // namespace

// The handler keeps references to both streams, so they must outlive it; a null entry means
// console output only.
std::shared_ptr<MessageHandler> NewPlain(std::ostream& out, std::ostream& err, std::shared_ptr<logging::Entry> entry) {
  return std::make_shared<StandardHandler>(out, err, std::move(entry));
}

}  // namespace zrk::console
