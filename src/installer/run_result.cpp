/*
 * Turns the outcome of an installer run into a JSON text and writes it to the configuration
 * folder. The caller fills a RunResult during the run; RunResultJson formats it, and
 * WriteRunResult puts that text in place of the previous record.
 */
#include "installer/run_result.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config_files.h"
#include "global/io_handler.h"
#include "installer/installation.h"

namespace zrk::installer {
namespace {

std::string utcText(std::chrono::system_clock::time_point at) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(at));
}

// A missing value becomes null, so the field itself is present in every record.
template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void RunResult::Failure(std::string error, std::optional<StepFailure> step) {
  Error = std::move(error);
  FailedStep = std::move(step);
}

// The order decides when several options are given: extraction wins over portable mode, and that
// over uninstallation.
std::string_view RunModeOf(const Args& args) {
  if (!args.ExtractPath.empty()) return kModeExtract;
  if (args.Portable) return kModePortable;
  if (args.DoUninstall) return kModeUninstall;
  return kModeInstall;
}

std::string RunResultJson(const RunResult& result) {
  nlohmann::ordered_json failedStep = nullptr;
  if (result.FailedStep) failedStep = {{"name", result.FailedStep->Name}, {"code", result.FailedStep->Code}};
  // ordered_json keeps the fields in the order written here; plain json would sort them by name.
  const nlohmann::ordered_json record = {
      {"mode", result.Mode},
      {"exitCode", result.ExitCode},
      {"failedStep", failedStep},
      {"error", orNull(result.Error)},
      {"installerVersion", result.InstallerVersion},
      {"suiteVersion", result.SuiteVersion},
      {"startTime", utcText(result.Start)},
      {"endTime", utcText(result.End)},
      {"installPath", orNull(result.InstallPath)},
      {"restoredEarlierInstallation", result.RestoredEarlierInstallation},
  };
  // Texts that are not valid UTF-8 (a system message in another code page) are kept readable.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

base::Result<void> WriteRunResult(const std::filesystem::path& folder, const RunResult& result) {
  // Without the folder the write is not tried, and this error is returned.
  if (auto made = global::DefaultIOHandler().MkdirAll(folder, std::filesystem::perms(0755)); !made) return made;
  return config::WriteFileReplacing(folder / kRunResultFileName, RunResultJson(result),
                                    std::filesystem::perms(0644));
}

}  // namespace zrk::installer
