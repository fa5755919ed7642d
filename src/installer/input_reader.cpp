/*
 * Reads console answers through platform::readLine, handing the caller's context in and a read
 * error back out.
 */
#include "installer/input_reader.h"

#include "platform/console.h"

namespace zrk::installer {
namespace {

class UserInputReader : public InputReader {
 public:
  base::Result<std::string> ReadString(const base::Context& ctx) override {
    auto line = platform::readLine(ctx);
    if (!line) return base::fail(line.error());
    // An empty line from readLine thus becomes "\n", not empty text.
    return *line + "\n";
  }
};

}  // namespace

std::shared_ptr<InputReader> NewUserInputReader() { return std::make_shared<UserInputReader>(); }

}  // namespace zrk::installer
