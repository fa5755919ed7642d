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
#include "console/test_message_handler.h"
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
class RecordingMessageHandler : public console::testing::RecordingHandlerBase {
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

 private:
  void record(std::string_view kind, std::string_view text) override {
    // The progress bar's calls read as "progress", the spinner's as "spinner".
    if (kind == "title") add("progress", text);
    else if (kind == "increment") add("progress", "increment");
    else if (kind == "startBar") add("progress", "start");
    else if (kind == "stopBar") add("progress", "stop");
    else if (kind == "startSpinner") add("spinner", text);
    else if (kind == "stopSpinner") add("spinner", "stop");
    else add(std::string(kind), text);
  }
  std::string colour(std::string_view name, std::string_view text) override {
    return "<" + std::string(name) + ":" + std::string(text) + ">";
  }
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
