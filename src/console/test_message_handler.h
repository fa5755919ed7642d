#pragma once

// The base of the tests' recording message handlers: every call on the handler becomes one
// (kind, text) record in the order of the calls; each test folder keeps the records in the form
// its tests read.

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "console/message_handler.h"

namespace zrk::console::testing {

class RecordingHandlerBase : public MessageHandler {
 public:
  void PrintError(std::string_view t) override { record("error", t); }
  void InfoEmptyMessage(std::string_view t) override { record("infoEmpty", t); }
  void InfoMessage(std::string_view t) override { record("info", t); }
  void InputMessage(std::string_view t) override { record("input", t); }
  void PrintPrettyHeader(std::string_view t) override { record("header", t); }
  void PrintUnstyledHeader(std::string_view t) override { record("unstyledHeader", t); }
  void ProgressbarPrinterIncrement() override { record("increment", ""); }
  void ProgressbarPrinterUpdateTitle(std::string_view t) override { record("title", t); }
  std::string ColorCyan(std::string_view t) override { return colour("cyan", t); }
  std::string ColorMagenta(std::string_view t) override { return colour("magenta", t); }
  std::string ColorYellow(std::string_view t) override { return colour("yellow", t); }
  void StartProgressbarPrinter(std::size_t total, std::string_view t) override {
    record("startBar", fmt::format("{} '{}'", total, t));
  }
  void StartSpinner(std::string_view t) override { record("startSpinner", t); }
  void StopProgressbarPrinter() override { record("stopBar", ""); }
  void StopSpinner() override { record("stopSpinner", ""); }
  void SuccessMessage(std::string_view t) override { record("success", t); }
  void UnstyledConsoleLine(std::string_view t) override { record("line", t); }
  void UserValueMessage(std::string_view f, std::string_view d, std::string_view v) override {
    record("userValue", fmt::format("{}|{}|{}", f, d, v));
  }
  void WarningMessage(std::string_view t) override { record("warning", t); }

 protected:
  // One call; `text` is empty for the calls that carry none (increment, stopBar, stopSpinner).
  virtual void record(std::string_view kind, std::string_view text) = 0;
  // The coloured text; plain unless a test wants to see which part is coloured.
  virtual std::string colour(std::string_view /*name*/, std::string_view text) { return std::string(text); }
};

}  // namespace zrk::console::testing
