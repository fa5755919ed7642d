#pragma once

#include <expected>

#include "base/error.h"

namespace zrk::base {

// Every fallible operation returns a Result: the value or the Error.
template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(errorf(format, std::forward<Args>(args)...));
}

}  // namespace zrk::base
