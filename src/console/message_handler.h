#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zrk::console {

// All console output of the installer. Every user-visible message is also written to the
// installer log (see each operation). Two variants: pretty (interactive: coloured prefixes,
// banner, spinner, progress bar) and plain (silent: text lines only). The f-variants format
// with {fmt} and behave exactly as the plain operation on the formatted text.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;

  // Logged at error; pretty: error printer on the error stream; plain: line on the error stream.
  void ErrorMessage(std::string_view text) {
    {
      std::lock_guard lock(lastErrorMutex_);
      lastError_ = text;
    }
    PrintError(text);
  }
  // The text of the last error message shown; empty before the first. A refusal before the
  // steps is only shown, so its record takes the reason from here.
  std::string LastErrorMessage() const {
    std::lock_guard lock(lastErrorMutex_);
    return lastError_;
  }
  // Logged at info; the blank-prefix printer.
  virtual void InfoEmptyMessage(std::string_view text) = 0;
  // Logged at info.
  virtual void InfoMessage(std::string_view text) = 0;
  // Logged at info; the input prefix.
  virtual void InputMessage(std::string_view text) = 0;
  // The header banner (pretty) or a line (plain, logged at info).
  virtual void PrintPrettyHeader(std::string_view text) = 0;
  // Centred text (pretty) or a line (plain, logged at info).
  virtual void PrintUnstyledHeader(std::string_view text) = 0;
  virtual void ProgressbarPrinterIncrement() = 0;
  virtual void ProgressbarPrinterUpdateTitle(std::string_view title) = 0;
  // How far the active bar's step is (e.g. "38 % · 170 MB/s"), shown after its title until the
  // next title is set; pretty variant only, nothing while no bar is active.
  virtual void ProgressbarPrinterUpdateProgress(std::string_view progress) { (void)progress; }
  virtual std::string ColorCyan(std::string_view text) = 0;
  virtual std::string ColorMagenta(std::string_view text) = 0;
  virtual std::string ColorYellow(std::string_view text) = 0;
  virtual void StartProgressbarPrinter(std::size_t total, std::string_view title) = 0;
  virtual void StartSpinner(std::string_view text) = 0;
  virtual void StopProgressbarPrinter() = 0;
  virtual void StopSpinner() = 0;
  // Logged at info.
  virtual void SuccessMessage(std::string_view text) = 0;
  // Not logged; a plain line on the output stream.
  virtual void UnstyledConsoleLine(std::string_view text) = 0;
  // `format` holds one "{}" that receives `value`; pretty: the value is yellow when it equals
  // `defaultValue`, light blue otherwise. Logged at info.
  virtual void UserValueMessage(std::string_view format, std::string_view defaultValue,
                                std::string_view value) = 0;
  // Logged at warning.
  virtual void WarningMessage(std::string_view text) = 0;

  template <typename... Args>
  void ErrorMessagef(fmt::format_string<Args...> f, Args&&... args) {
    ErrorMessage(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void InfoEmptyMessagef(fmt::format_string<Args...> f, Args&&... args) {
    InfoEmptyMessage(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void InfoMessagef(fmt::format_string<Args...> f, Args&&... args) {
    InfoMessage(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void InputMessagef(fmt::format_string<Args...> f, Args&&... args) {
    InputMessage(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void PrintUnstyledHeaderf(fmt::format_string<Args...> f, Args&&... args) {
    PrintUnstyledHeader(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void SuccessMessagef(fmt::format_string<Args...> f, Args&&... args) {
    SuccessMessage(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void UnstyledConsoleLinef(fmt::format_string<Args...> f, Args&&... args) {
    UnstyledConsoleLine(fmt::format(f, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void WarningMessagef(fmt::format_string<Args...> f, Args&&... args) {
    WarningMessage(fmt::format(f, std::forward<Args>(args)...));
  }

 protected:
  // ErrorMessage's output.
  virtual void PrintError(std::string_view text) = 0;

 private:
  mutable std::mutex lastErrorMutex_;
  std::string lastError_;
};

}  // namespace zrk::console
