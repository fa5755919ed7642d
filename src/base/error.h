#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zrk::base {

// The tags callers test for; an error may carry several, and wrappers inherit them from the
// cause, so `is()` sees through any number of wrappers.
enum class Kind {
  NotExist,
  Exist,
  PermissionDenied,
  Cancelled,
  DeadlineExceeded,
  Warning,
  InvalidInput,
  Io,
  Network,
  Signature,
};

// An error value: its message text, the wrapped cause (if any) and its kind tags.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::initializer_list<Kind> kinds = {});

  // The full text: "message" or, when wrapped, "prefix: cause text".
  const std::string& text() const { return text_; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // True when this error or any cause carries `kind`.
  bool has(Kind kind) const;
  Error& tag(Kind kind);

  friend Error wrap(std::string_view prefix, Error cause);
  friend Error wrapAs(std::string text, Error cause);

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::vector<Kind> kinds_;
};

// "prefix: cause text", keeping the cause and its kinds.
Error wrap(std::string_view prefix, Error cause);
// An error whose whole text is `text` but which keeps `cause` (and its kinds) underneath;
// for messages that place the cause text themselves.
Error wrapAs(std::string text, Error cause);

inline bool is(const Error& err, Kind kind) { return err.has(kind); }
inline bool isWarning(const Error& err) { return err.has(Kind::Warning); }

// Formats a new error: errorf("datei {} fehlt", name).
template <typename... Args>
Error errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zrk::base

template <>
struct fmt::formatter<zrk::base::Error> : fmt::formatter<std::string_view> {
  auto format(const zrk::base::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.text(), ctx);
  }
};
