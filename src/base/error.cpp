#include "base/error.h"

#include <algorithm>

namespace zrk::base {

Error::Error(std::string message, std::initializer_list<Kind> kinds)
    : text_(std::move(message)), kinds_(kinds) {}

bool Error::has(Kind kind) const {
  if (std::ranges::find(kinds_, kind) != kinds_.end()) return true;
  return cause_ && cause_->has(kind);
}

Error& Error::tag(Kind kind) {
  if (std::ranges::find(kinds_, kind) == kinds_.end()) kinds_.push_back(kind);
  return *this;
}

Error wrap(std::string_view prefix, Error cause) {
  std::string text = fmt::format("{}: {}", prefix, cause.text());
  return wrapAs(std::move(text), std::move(cause));
}

Error wrapAs(std::string text, Error cause) {
  Error err(std::move(text));
  err.cause_ = std::make_shared<const Error>(std::move(cause));
  return err;
}

}  // namespace zrk::base
