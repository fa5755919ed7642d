#include "global/test_endpoints.h"

#include <nlohmann/json.hpp>

#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "platform/environment.h"

namespace zrk::global {

std::optional<std::string> StandInEndpoints::url(std::string_view role) const {
  auto found = urls.find(role);
  if (found == urls.end()) return std::nullopt;
  return found->second;
}

bool IsTestFlavour() {
#ifdef ZRK_TEST_FLAVOUR
  return true;
#else
  return false;
#endif
}

std::optional<StandInEndpoints> ParseStandInEndpoints(std::string_view text) {
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  StandInEndpoints standIn;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) return std::nullopt;
    if (key == "caPem") {
      standIn.caPem = value.get<std::string>();
    } else if (key != "caFile") {
      standIn.urls.emplace(key, value.get<std::string>());
    }
  }
  return standIn;
}

const std::optional<StandInEndpoints>& TestStandIn() {
  static const std::optional<StandInEndpoints> standIn = []() -> std::optional<StandInEndpoints> {
    if (!IsTestFlavour()) return std::nullopt;
    auto file = platform::getEnv(kStandInEndpointsVariable);
    if (!file || file->empty()) return std::nullopt;
    auto bytes = DefaultIOHandler().ReadFile(pathOfUtf8(*file));
    if (!bytes) return std::nullopt;
    return ParseStandInEndpoints(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }();
  return standIn;
}

}  // namespace zrk::global
