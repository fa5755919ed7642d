#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zrk::installer {

struct Args;

// The record of one run for deployment and management tools, written as JSON beside the
// installer log (kRunResultFileName in the configuration folder) when the run ends. Its shape
// is the JSON Schema zrk_installer_result.schema.json beside this file. It carries what the
// run showed the user, never a credential, key or seed.
inline constexpr std::string_view kRunResultFileName = "zrk_installer_result.json";

// The mode of a run as the record names it.
inline constexpr std::string_view kModeInstall = "install";
inline constexpr std::string_view kModeUninstall = "uninstall";
inline constexpr std::string_view kModeExtract = "extract";
inline constexpr std::string_view kModePortable = "portable";
// The command line could not be read, so the mode is not known.
inline constexpr std::string_view kModeUnknown = "unknown";

// The step or phase that failed and its own code (for example 402 for a refused component,
// where the process ends with 16).
struct StepFailure {
  std::string Name;
  int Code = 0;
};

struct RunResult {
  std::string Mode = std::string(kModeUnknown);
  int ExitCode = 0;
  // None when the run succeeded or ended before any step ran.
  std::optional<StepFailure> FailedStep;
  // The error the run ended with, as shown to the user; none on success.
  std::optional<std::string> Error;
  std::string InstallerVersion;
  std::string SuiteVersion;
  std::chrono::system_clock::time_point Start = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point End = Start;
  // The folder installed into or extracted to (UTF-8); none when the run did not get that far.
  std::optional<std::string> InstallPath;
  // Whether a failed replacement put the earlier installation back in place.
  bool RestoredEarlierInstallation = false;

  // Records the error text the run ends with, and the step that failed when one did.
  void Failure(std::string error, std::optional<StepFailure> step = std::nullopt);
  // Marks that the earlier installation was restored after a failed replacement.
  void SetRestoredEarlierInstallation(bool restored = true) { RestoredEarlierInstallation = restored; }
};

// The mode the dispatch picks for `args` (the version block is not a run and is never
// recorded): extract, portable, uninstall, else install.
std::string_view RunModeOf(const Args& args);

// The record as JSON, one field a line. Times are UTC in the form 2026-09-10T07:39:18Z.
std::string RunResultJson(const RunResult& result);

// Writes the record to `folder`/kRunResultFileName, replacing an earlier one atomically;
// creates the folder when it is missing.
base::Result<void> WriteRunResult(const std::filesystem::path& folder, const RunResult& result);

}  // namespace zrk::installer
