#pragma once

// Test doubles of the console for the tests of this folder: a message handler that records
// every message and an input reader that answers from a list.

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "console/message_handler.h"
#include "installer/input_reader.h"

namespace zrk::installer::testing {

// One message the installer showed, as (kind, text).
struct Message {
  std::string kind;
  std::string text;
  bool operator==(const Message&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Message& m) { return os << m.kind << ": " << m.text; }
};

// Records every message; colours are shown as "<yellow:text>" and so on, so that tests see
// which part of a text is coloured.
class RecordingMessageHandler : public console::MessageHandler {
 public:
  std::vector<Message> messages;

  // Messages without the step runner's progress and start lines.
  std::vector<Message> outcome() const {
    std::vector<Message> result;
    for (const auto& m : messages) {
      if (m.kind != "progress" && !m.text.starts_with("Starte ")) result.push_back(m);
    }
    return result;
  }
  // The texts of the messages of one kind.
  std::vector<std::string> texts(std::string_view kind) const {
    std::vector<std::string> result;
    for (const auto& m : messages) {
      if (m.kind == kind) result.push_back(m.text);
    }
    return result;
  }
  bool shown(std::string_view kind, std::string_view text) const {
    for (const auto& m : messages) {
      if (m.kind == kind && m.text == text) return true;
    }
    return false;
  }

  void ErrorMessage(std::string_view t) override { add("error", t); }
  void InfoEmptyMessage(std::string_view t) override { add("infoEmpty", t); }
  void InfoMessage(std::string_view t) override { add("info", t); }
  void InputMessage(std::string_view t) override { add("input", t); }
  void PrintPrettyHeader(std::string_view t) override { add("header", t); }
  void PrintUnstyledHeader(std::string_view t) override { add("unstyledHeader", t); }
  void ProgressbarPrinterIncrement() override { add("progress", "increment"); }
  void ProgressbarPrinterUpdateTitle(std::string_view t) override { add("progress", t); }
  std::string ColorCyan(std::string_view t) override { return "<cyan:" + std::string(t) + ">"; }
  std::string ColorMagenta(std::string_view t) override { return "<magenta:" + std::string(t) + ">"; }
  std::string ColorYellow(std::string_view t) override { return "<yellow:" + std::string(t) + ">"; }
  void StartProgressbarPrinter(std::size_t, std::string_view) override { add("progress", "start"); }
  void StartSpinner(std::string_view t) override { add("spinner", t); }
  void StopProgressbarPrinter() override { add("progress", "stop"); }
  void StopSpinner() override { add("spinner", "stop"); }
  void SuccessMessage(std::string_view t) override { add("success", t); }
  void UnstyledConsoleLine(std::string_view t) override { add("line", t); }
  void UserValueMessage(std::string_view f, std::string_view d, std::string_view v) override {
    add("userValue", std::string(f) + "|" + std::string(d) + "|" + std::string(v));
  }
  void WarningMessage(std::string_view t) override { add("warning", t); }

 private:
  void add(std::string kind, std::string_view text) { messages.push_back({std::move(kind), std::string(text)}); }
};

// Answers from a list, each with its line end; at the end of the list the input is closed.
// `onRead` runs before each answer (a test cancels the run there, as Ctrl+C would).
class ScriptedInput : public InputReader {
 public:
  std::deque<std::string> lines;
  int reads = 0;
  std::function<void(int read)> onRead;

  base::Result<std::string> ReadString(const base::Context& ctx) override {
    ++reads;
    if (onRead) onRead(reads);
    if (ctx.done()) return base::fail(base::Error("abgebrochen", {base::Kind::Cancelled}));
    if (lines.empty()) return base::fail(base::Error("EOF", {base::Kind::Io}));
    auto line = lines.front();
    lines.pop_front();
    return line + "\n";
  }
};

}  // namespace zrk::installer::testing
