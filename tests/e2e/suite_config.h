#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace zrk::e2e {

// The configuration of a test system installed into `folder` on seven given ports: frontend,
// frontend TLS, backend and the four module services.
inline nlohmann::json suiteConfiguration(const std::filesystem::path& folder, std::span<const std::uint16_t, 7> ports) {
  nlohmann::json config = {{"AppInstallPath", folder.string()}, {"FrontendPort", ports[0]},
                           {"FrontendTLSPort", ports[1]},       {"BackendPort", ports[2]},
                           {"IstTestsystem", true}};
  const char* modules[] = {"KTS", "DRX", "WOT", "GUI"};
  for (int i = 0; i < 4; ++i) {
    config["ServiceMetaInfos"].push_back({{"Name", modules[i]},
                                          {"Port", ports[3 + i]},
                                          {"ExecutableName", std::string("QuenzRZ.ZRK.") + modules[i] + ".Service"},
                                          {"Path", modules[i]}});
  }
  return config;
}

}  // namespace zrk::e2e
