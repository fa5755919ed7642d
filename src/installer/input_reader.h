#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zrk::installer {

// Reads the user's answers from the console.
class InputReader {
 public:
  virtual ~InputReader() = default;
  // Reads up to and including the next line end and returns the text with the line end ("\n").
  // A last line without line end is returned as it is; with no text left the answer is an
  // error (kind Io). A cancellation of `ctx` ends the wait with Kind::Cancelled.
  virtual base::Result<std::string> ReadString(const base::Context& ctx) = 0;
};

// An InputReader over the process's standard input.
std::shared_ptr<InputReader> NewUserInputReader();

}  // namespace zrk::installer
