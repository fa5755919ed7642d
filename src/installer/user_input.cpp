#include "installer/user_input.h"

#include "installer/installation.h"

namespace zrk::installer {
namespace {

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string ReadFromUser(Installation& installation) {
  if (!installation.inputReader) return {};
  auto line = installation.inputReader->ReadString(installation.Context);
  if (!line) return {};
  return trimmed(*line);
}

}  // namespace zrk::installer
