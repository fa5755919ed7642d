#pragma once

#include <optional>

namespace zrk::platform {

// The number of character columns of the console that standard output is attached to;
// nothing when standard output is not a console (redirected to a file or a pipe).
std::optional<int> consoleColumns();

}  // namespace zrk::platform
