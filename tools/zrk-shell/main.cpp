// The demo suite's shell: a small stand-in for the supervising service. It reads the
// configuration named with "-config", reports that it runs, and ends cleanly on an interrupt
// or terminate signal or when its stop file appears.
//
//   zrk.exe -config <zrk_config.json> [-stopfile <path>]
//
// The stop file defaults to $ZRK_SHELL_STOP_FILE, else "zrk.stop" beside the configuration.
// Exit status: 0 after a clean stop, 2 for a bad command line or configuration.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "platform/environment.h"
#include "platform/signals.h"
#include "global/utf8_path.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kMaxJsonDepth = 64;

struct Options {
  std::filesystem::path config;
  std::filesystem::path stopFile;
};

// Accepts "-name value", "-name=value" and the same with two dashes.
bool parseArgs(int argc, char** argv, Options& options, std::string& problem) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "-config" && name != "-stopfile") {
      problem = "unbekannte Option " + std::string(argv[i]);
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        problem = "die Option " + std::string(name) + " braucht einen Wert";
        return false;
      }
      value = argv[++i];
    }
    (name == "-config" ? options.config : options.stopFile) = zrk::global::pathOfUtf8(*value);
  }
  if (options.config.empty()) {
    problem = "die Option -config fehlt";
    return false;
  }
  return true;
}

// Parses the configuration with a nesting limit; false with the reason when it is unusable.
bool readConfiguration(const std::filesystem::path& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "die Konfiguration " + path.string() + " konnte nicht geöffnet werden";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int depth = 0;
  bool tooDeep = false;
  auto limit = [&](int d, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if (event == nlohmann::json::parse_event_t::object_start ||
        event == nlohmann::json::parse_event_t::array_start) {
      depth = d;
      if (d > kMaxJsonDepth) tooDeep = true;
    }
    return !tooDeep;
  };
  nlohmann::json parsed = nlohmann::json::parse(text, limit, /*allow_exceptions=*/false);
  if (tooDeep || parsed.is_discarded() || !parsed.is_object()) {
    problem = "die Konfiguration " + path.string() + " ist kein gültiges JSON-Objekt";
    return false;
  }
  (void)depth;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string problem;
  if (!parseArgs(argc, argv, options, problem) || !readConfiguration(options.config, problem)) {
    std::cerr << "zrk: " << problem << "\n";
    return kExitUsage;
  }
  if (options.stopFile.empty()) {
    auto fromEnv = zrk::platform::getEnv("ZRK_SHELL_STOP_FILE");
    options.stopFile = fromEnv ? zrk::global::pathOfUtf8(*fromEnv)
                               : std::filesystem::absolute(options.config).parent_path() / "zrk.stop";
  }

  zrk::base::Context ctx;
  zrk::platform::cancelOnInterrupt(ctx);
  std::cout << "ZRK-Shell läuft mit der Konfiguration " << options.config.string() << std::endl;
  for (;;) {
    std::error_code ec;
    if (std::filesystem::exists(options.stopFile, ec)) break;
    if (!ctx.waitFor(std::chrono::milliseconds(100))) break;
  }
  std::cout << "ZRK-Shell beendet" << std::endl;
  return 0;
}
