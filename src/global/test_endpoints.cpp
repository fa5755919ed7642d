#include "global/test_endpoints.h"

#include <nlohmann/json.hpp>

#include "global/io_handler.h"
#include "global/utf8_path.h"
#include "net/http.h"
#include "platform/environment.h"

namespace zrk::global {

std::optional<std::string> StandInEndpoints::url(std::string_view role) const {
  auto found = urls.find(role);
  if (found == urls.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> StandInEndpoints::trustedUrl(std::string_view role) const {
  auto found = url(role);
  if (!found) return std::nullopt;
  if (found->starts_with("https://")) return found;
  if (found->starts_with("http://") && net::IsLocalURL(*found)) return found;
  return std::nullopt;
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

std::optional<StandInService> TestStandInService(std::string_view role) {
  const auto& standIn = TestStandIn();
  if (!standIn) return std::nullopt;
  auto url = standIn->trustedUrl(role);
  if (!url) return std::nullopt;
  auto transport = net::NewTransport({.caPem = standIn->caPem});
  if (!transport) return std::nullopt;
  return StandInService{std::move(*url), std::move(*transport)};
}

}  // namespace zrk::global
